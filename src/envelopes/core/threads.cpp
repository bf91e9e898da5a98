#include "threads.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ondulix {

namespace {

// 0 until set_num_threads: the default is then asked of the runtime.
std::atomic<int> g_threads{0};

}  // namespace

// LLVM's runtime: how long (ms) a thread spins after its work before it
// sleeps. GCC's omp.h does not declare it; weak, so that a runtime without
// it leaves the waiting as it is.
extern "C" void kmp_set_blocktime(int) __attribute__((weak));

namespace {

// Spinning threads take cores that other processes need: on a loaded
// machine a decode on all threads then runs slower than on one. Threads
// sleep right after their work instead, unless the user chose a policy.
void wait_passively() {
  static const bool chosen =
      std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("KMP_BLOCKTIME") != nullptr;
  if (!chosen && kmp_set_blocktime != nullptr) kmp_set_blocktime(0);
}

}  // namespace

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

int num_threads() {
  const int n = g_threads.load(std::memory_order_relaxed);
  if (n > 0) return n;
  // The runtime's default honours OMP_NUM_THREADS (set by workers of Dask
  // and of process pools) and limits set later through it (threadpoolctl);
  // without either it is the cores of the affinity mask.
  return std::max(1, omp_get_max_threads());
}

void set_num_threads(int n) {
  if (n < 1) {
    throw std::invalid_argument("The number of threads must be at least 1, not " +
                                std::to_string(n) + ".");
  }
  if (n > kMaxThreads) {
    throw std::invalid_argument("The number of threads must be at most " +
                                std::to_string(kMaxThreads) + ", not " + std::to_string(n) + ".");
  }
  g_threads.store(n, std::memory_order_relaxed);
}

void parallel_for_each(std::size_t count, int threads,
                       const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  const int team =
      threads <= 1 || count == 1 || omp_in_parallel()
          ? 1
          : static_cast<int>(std::min<std::size_t>(
                static_cast<std::size_t>(std::min(threads, available_cores())), count));
  if (team <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::vector<std::exception_ptr> errors(count);
  const auto run = [&](std::size_t i) {
    try {
      body(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  // One item per thread goes to the thread of that number, so that work
  // split alike twice (making and letting go of lazy waves) lands on the
  // same threads; more items are handed out one at a time, as their costs
  // may differ widely.
  const bool one_each = count == static_cast<std::size_t>(team);
  std::atomic<std::size_t> next{0};
  wait_passively();
#pragma omp parallel num_threads(team)
  {
    // The runtime may give fewer threads than asked for (a thread limit).
    if (one_each && omp_get_num_threads() == team) {
      run(static_cast<std::size_t>(omp_get_thread_num()));
    } else {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) run(i);
    }
  }
  for (const auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace ondulix

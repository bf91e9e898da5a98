#include "threads.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ondulix {

namespace {

// 0 until set_num_threads: the default is then asked of the runtime.
std::atomic<int> g_threads{0};

// The host's cancellation check, null for none.
std::atomic<CancelCheck> g_cancel_check{nullptr};

// The parallel loop this thread works in, for its stop flag.
// On a line of its own: every thread reads it at each poll, and nothing
// written by the loop (its counter, the caller's locals) may share it.
struct alignas(64) LoopStop {
  std::atomic<bool> stopped{false};
};
thread_local LoopStop* t_loop = nullptr;

// What a thread throws when another of its loop was cancelled; never the
// error a loop reports.
struct LoopCancelled final : std::exception {
  const char* what() const noexcept override { return "The parallel loop was cancelled."; }
};

}  // namespace

// LLVM's runtime: how long (ms) a thread spins after its work before it
// sleeps. GCC's omp.h does not declare it; weak, so that a runtime without
// it leaves the waiting as it is.
extern "C" void kmp_set_blocktime(int) __attribute__((weak));

namespace {

// Fitted to a busy machine unless the user chose otherwise: the runtime
// makes a team of only as many threads as there are cores free (its load
// balancing reads the running threads of the system, once a second at
// most); threads that take a core busy processes need would make a decode
// slower than one thread, as the slowest of them ends it. Not in the first
// second of the first loop: NumPy's threads spin for a moment after its
// import, and the count taken then would stand for a whole second. A thread
// spins 1 ms after its work before it sleeps, which keeps the team awake
// through a stream of small decodes (waking sleeping threads costs about
// 30 us) and takes no core from busy processes it was not given.
void fit_the_machine() {
  static const bool dynamic_chosen = std::getenv("OMP_DYNAMIC") != nullptr;
  static const bool wait_chosen =
      std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("KMP_BLOCKTIME") != nullptr;
  static const auto first_loop = std::chrono::steady_clock::now();
  if (!dynamic_chosen) {
    omp_set_dynamic(std::chrono::steady_clock::now() - first_loop > std::chrono::seconds(1));
  }
  if (!wait_chosen && kmp_set_blocktime != nullptr) kmp_set_blocktime(1);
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
  LoopStop stop;
  const auto run = [&](std::size_t i) {
    try {
      body(i);
    } catch (const LoopCancelled&) {
      // Stopped for the error of another call, which is the one reported.
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  // One item per thread goes to the thread of that number, so that work
  // split alike twice (making and letting go of lazy waves) lands on the
  // same threads; more items are handed out one at a time, as their costs
  // may differ widely.
  const bool one_each = count == static_cast<std::size_t>(team);
  alignas(64) std::atomic<std::size_t> next{0};
  // The runtime's dynamic adjustment is a setting of the calling thread,
  // which other libraries' parallel loops on it would read: it is set for
  // this loop only.
  const int was_dynamic = omp_get_dynamic();
  fit_the_machine();
#pragma omp parallel num_threads(team)
  {
    LoopStop* const outer = std::exchange(t_loop, &stop);
    // The runtime may give fewer threads than asked for (a thread limit, or
    // a busy machine).
    if (one_each && omp_get_num_threads() == team) {
      run(static_cast<std::size_t>(omp_get_thread_num()));
    } else {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) run(i);
    }
    t_loop = outer;
  }
  omp_set_dynamic(was_dynamic);
  for (const auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

void set_cancel_check(CancelCheck check) { g_cancel_check.store(check); }

void poll_cancel() {
  if (t_loop != nullptr && t_loop->stopped.load(std::memory_order_relaxed)) throw LoopCancelled();
  const CancelCheck check = g_cancel_check.load(std::memory_order_relaxed);
  if (check == nullptr) return;
  // A clock read is cheap, but polls may come every microsecond.
  thread_local unsigned calls = 0;
  thread_local std::chrono::steady_clock::time_point last{};
  if (++calls % 16 != 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last < std::chrono::milliseconds(50)) return;
  last = now;
  try {
    check();
  } catch (...) {
    if (t_loop != nullptr) t_loop->stopped.store(true);
    throw;
  }
}

}  // namespace ondulix

#include "threads.h"

#include <dirent.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A thread spins 1 ms after its work before it sleeps, unless the user
// chose a policy: that keeps the team awake through a stream of small
// decodes (waking sleeping threads costs about 30 us), and the team is
// sized to the free cores (below), so it takes none that busy processes need.
void wait_briefly() {
  static const bool chosen =
      std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("KMP_BLOCKTIME") != nullptr;
  if (!chosen && kmp_set_blocktime != nullptr) kmp_set_blocktime(1);
}

// The runnable threads of the machine, from /proc/loadavg; -1 if unknown.
int machine_running() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return -1;
  double a, b, c;
  int running = -1, total;
  if (std::fscanf(f, "%lf %lf %lf %d/%d", &a, &b, &c, &running, &total) != 5) running = -1;
  std::fclose(f);
  return running;
}

// This process's runnable threads, from /proc/self/task; -1 if unknown.
int own_running() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int running = 0;
  // Room for the longest name a directory entry can have.
  char path[sizeof "/proc/self/task//stat" + sizeof(dirent::d_name)];
  char buf[512];
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
    std::FILE* f = std::fopen(path, "r");
    if (!f) continue;
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The state follows the command's closing parenthesis.
    const char* close = std::strrchr(buf, ')');
    if (close && close[1] == ' ' && close[2] == 'R') ++running;
  }
  closedir(dir);
  return running;
}

// The cores of `cores` that other processes leave free: the machine's
// runnable threads less this process's own (its spinning pools, NumPy's
// among them, are not a busy machine), read again at most every 200 ms by
// each calling thread. A team larger than that waits for cores that busy
// processes hold, and a decode ends with its slowest thread: beside 15
// spinning processes on 15 cores, 15 threads took 2.5 to 2.9 ms where one
// took 1.85. All of them where OMP_DYNAMIC is set, which says the user sizes
// the teams, or where /proc cannot be read.
int free_cores(int cores) {
  static const bool chosen = std::getenv("OMP_DYNAMIC") != nullptr;
  if (chosen) return cores;
  thread_local std::chrono::steady_clock::time_point read_at{};
  thread_local int free = 0;
  const auto now = std::chrono::steady_clock::now();
  if (free > 0 && now - read_at < std::chrono::milliseconds(200)) return std::min(free, cores);
  read_at = now;
  // This process's threads are counted before and after the machine's: a
  // team that spins after its last loop may fall asleep in between, and
  // would then read as another process's threads.
  const int before = own_running();
  const int machine = machine_running();
  const int own = std::max(before, own_running());
  free =
      machine < 0 || before < 0 ? cores : std::clamp(cores - std::max(0, machine - own), 1, cores);
  return free;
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

int usable_threads(int threads) {
  // A loop inside another runs on its caller's thread alone.
  if (threads <= 1 || omp_in_parallel()) return 1;
  return std::min(threads, free_cores(available_cores()));
}

void parallel_for_each(std::size_t count, int threads,
                       const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  const int team = count == 1 ? 1
                              : static_cast<int>(std::min<std::size_t>(
                                    static_cast<std::size_t>(usable_threads(threads)), count));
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
  wait_briefly();
#pragma omp parallel num_threads(team)
  {
    LoopStop* const outer = std::exchange(t_loop, &stop);
    // The runtime may give fewer threads than asked for (a thread limit).
    if (one_each && omp_get_num_threads() == team) {
      run(static_cast<std::size_t>(omp_get_thread_num()));
    } else {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) run(i);
    }
    t_loop = outer;
  }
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

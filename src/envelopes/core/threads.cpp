#include "threads.h"

#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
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
// sleeps, and the stack size of the threads it starts. GCC's omp.h does not
// declare them; weak, so that a runtime without them leaves the waiting as
// it is and gets the stack size assumed below.
extern "C" void kmp_set_blocktime(int) __attribute__((weak));
extern "C" std::size_t kmp_get_stacksize_s() __attribute__((weak));

namespace {

// Threads sleep as soon as their work is done, unless the user chose a
// policy: a thread spinning on a core that a busy process wants makes the
// loop wait for it (beside busy processes a spinning team was 3 to 10 times
// slower than one thread). The runtime counts block times in whole
// milliseconds, so 0 is the only one short enough; set for the calling
// thread's teams, hence before each loop.
void sleep_when_done() {
  static const bool chosen =
      std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("KMP_BLOCKTIME") != nullptr;
  if (!chosen && kmp_set_blocktime != nullptr) kmp_set_blocktime(0);
}

// The runtime ends the process when it cannot start a thread, so a team
// that needs new threads is first tried with threads of our own. What it
// holds is followed here as this library asks for it: each calling thread
// keeps its last team (the runtime gives it back to that thread's next
// loop), a smaller team gives the rest to the runtime's pool of idle
// threads, and a larger one takes from that pool before it starts any.
// `idle` is a lower bound on that pool; it changes only under `lock`, which
// is held from a team's change until the runtime has made that team, so no
// two changes, nor a trial and the threads it stands for, overlap.
struct Ledger {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  int idle = 0;
  // The teams of ended calling threads, which the runtime gives to the pool
  // on the thread's way out: counted as idle once all those threads are
  // gone. A team that grows meanwhile may take them, so it takes from
  // `returning` what it takes beyond `idle`.
  int returning = 0;
  std::array<pid_t, 64> leaving{};
  std::size_t leaving_count = 0;
};
Ledger g_ledger;

// The team the runtime keeps for this thread; 1 for none.
thread_local int t_team = 1;

pid_t own_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool thread_gone(pid_t tid) { return syscall(SYS_tgkill, getpid(), tid, 0) != 0 && errno == ESRCH; }

// Hands this thread's team to the pool when the thread ends.
struct TeamReturn {
  bool armed = false;
  ~TeamReturn() {
    if (!armed || t_team <= 1) return;
    pthread_mutex_lock(&g_ledger.lock);
    // With no room left its threads are simply never counted as idle.
    if (g_ledger.leaving_count < g_ledger.leaving.size()) {
      g_ledger.leaving[g_ledger.leaving_count++] = own_tid();
      g_ledger.returning += t_team - 1;
    }
    pthread_mutex_unlock(&g_ledger.lock);
  }
};
thread_local TeamReturn t_team_return;

// A child forked while a team changed inherits the lock held; its runtime
// starts again with no threads.
void after_fork_in_child() {
  pthread_mutex_init(&g_ledger.lock, nullptr);
  g_ledger.idle = 0;
  g_ledger.returning = 0;
  g_ledger.leaving_count = 0;
  t_team = 1;
}

// Under the lock: the ended threads' teams are idle once all are gone.
void count_returned_teams() {
  for (std::size_t i = 0; i < g_ledger.leaving_count; ++i) {
    if (!thread_gone(g_ledger.leaving[i])) return;
  }
  g_ledger.idle += g_ledger.returning;
  g_ledger.returning = 0;
  g_ledger.leaving_count = 0;
}

// Beyond its stack, a thread of the runtime takes some of its own data.
constexpr std::size_t kThreadMargin = std::size_t{1} << 20;
// And a thread that allocates may make itself a malloc arena, which takes
// 64 MB of address space, wherever that much is left.
constexpr std::size_t kArenaSpace = std::size_t{64} << 20;

std::size_t runtime_stack_size() {
  const std::size_t stack = kmp_get_stacksize_s != nullptr ? kmp_get_stacksize_s() : 0;
  return stack > 0 ? stack : std::size_t{8} << 20;
}

// The new threads that fit under the address-space limit (RLIMIT_AS) even
// if each makes itself an arena: the runtime starts its threads while the
// ones started before allocate, so arenas may take the room of later stacks.
int threads_with_room(std::size_t stack) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxThreads;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return kMaxThreads;  // the trial threads still tell
  unsigned long pages = 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  if (!read) return kMaxThreads;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t used = pages * page;
  if (used >= limit.rlim_cur) return 0;
  // What other threads allocate meanwhile comes out of one arena's room.
  const std::size_t room = limit.rlim_cur - used;
  if (room <= kArenaSpace) return 0;
  const std::size_t each = stack + page + kThreadMargin + kArenaSpace;
  return static_cast<int>(std::min<std::size_t>((room - kArenaSpace) / each, kMaxThreads));
}

struct TrialThread {
  const std::atomic<bool>* done;
  std::atomic<pid_t> tid{0};
};

void* wait_to_end(void* arg) {
  auto* trial = static_cast<TrialThread*>(arg);
  trial->tid.store(own_tid());
  trial->done->wait(false);
  return nullptr;
}

// How many of `count` threads, like the runtime's, can run at once: they are
// started one by one until one cannot be, then all end. That finds the limits
// on threads (RLIMIT_NPROC, a container's) and on their memory.
int threads_that_start(int count, std::size_t stack) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  if (pthread_attr_setstacksize(&attr, stack + kThreadMargin) != 0) {
    pthread_attr_destroy(&attr);
    return 0;
  }
  std::atomic<bool> done{false};
  std::array<TrialThread, kMaxThreads> trials;
  std::array<pthread_t, kMaxThreads> ids;
  int started = 0;
  while (started < count && started < kMaxThreads) {
    const auto i = static_cast<std::size_t>(started);
    trials[i].done = &done;
    if (pthread_create(&ids[i], &attr, wait_to_end, &trials[i]) != 0) break;
    ++started;
  }
  pthread_attr_destroy(&attr);
  done.store(true);
  done.notify_all();
  for (int i = 0; i < started; ++i) pthread_join(ids[static_cast<std::size_t>(i)], nullptr);
  // A joined thread still counts against the limits on threads until the
  // kernel has let go of it, a moment later; one that lingers is not counted.
  int gone = 0;
  for (int i = 0; i < started; ++i) {
    const pid_t tid = trials[static_cast<std::size_t>(i)].tid.load();
    for (int wait = 0; wait < 1000 && !thread_gone(tid); ++wait) {
      if (wait > 10) usleep(100);
    }
    if (thread_gone(tid)) ++gone;
  }
  return gone;
}

// Under the lock: the team of at most `team` threads that the runtime can
// make for this thread, after trying the threads it would have to start.
int startable_team(int team) {
  count_returned_teams();
  const int growth = team - t_team;
  if (growth <= 0) return team;
  const int from_pool = std::min(growth, g_ledger.idle);
  if (from_pool == growth) return team;
  const std::size_t stack = runtime_stack_size();
  const int create = std::min(growth - from_pool, threads_with_room(stack));
  return t_team + from_pool + (create > 0 ? threads_that_start(create, stack) : 0);
}

// Under the lock, once the runtime has made this thread's team of `made`.
void record_team(int made) {
  if (made >= t_team) {
    const int taken = std::min(made - t_team, g_ledger.idle);
    g_ledger.idle -= taken;
    g_ledger.returning -= std::min(made - t_team - taken, g_ledger.returning);
  } else {
    g_ledger.idle += t_team - made;
  }
  t_team = made;
}

// Takes the lock before a team changes; registers what that needs once.
void lock_for_a_change() {
  static const bool registered = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
  (void)registered;
  t_team_return.armed = true;
  pthread_mutex_lock(&g_ledger.lock);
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
  return std::min(threads, available_cores());
}

std::size_t WorkSplit::begin(std::size_t k) const {
  // units * k / pieces, exactly, without the product (pieces is small).
  return units / pieces * k + units % pieces * k / pieces;
}

WorkSplit split_work(std::size_t units, std::size_t min_piece, int threads) {
  WorkSplit split;
  split.units = units;
  const auto team = static_cast<std::size_t>(usable_threads(threads));
  const std::size_t most = units / std::max<std::size_t>(min_piece, 1);
  if (team < 2 || most < 2) return split;
  split.pieces = std::min(most, team * kPiecesPerThread);
  split.team = static_cast<int>(std::min(team, split.pieces));
  return split;
}

WorkSplit split_work(std::size_t units, std::size_t min_piece) {
  return split_work(units, min_piece, num_threads());
}

namespace {

// A thread's run of items, on a line of its own: its owner takes them one at
// a time, and so do the others once their own are done.
struct alignas(64) Run {
  std::atomic<std::size_t> next{0};
  std::size_t end = 0;
};

}  // namespace

void parallel_for_each(std::size_t count, int threads,
                       const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  int team = split_work(count, 1, threads).team;
  if (team <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::vector<std::exception_ptr> errors(count);
  LoopStop stop;
  // A team the runtime already keeps for this thread needs nothing more.
  bool changes = team != t_team;
  if (changes) {
    lock_for_a_change();
    team = startable_team(team);
    changes = team > 1 && team != t_team;
    if (!changes) pthread_mutex_unlock(&g_ledger.lock);
  }
  if (team <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  const auto run = [&](std::size_t i) {
    try {
      body(i);
    } catch (const LoopCancelled&) {
      // Stopped for the error of another call, which is the one reported.
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  // Thread t's run is the same for the same count and team: work split
  // alike twice (making and letting go of lazy waves, passes over the same
  // blocks) lands on the same threads. The runtime may give fewer threads
  // than asked for (a thread limit): the others take the runs of those.
  const WorkSplit shares{count, static_cast<std::size_t>(team), team};
  std::vector<Run> runs(shares.pieces);
  for (std::size_t t = 0; t < runs.size(); ++t) {
    runs[t].next.store(shares.begin(t), std::memory_order_relaxed);
    runs[t].end = shares.end(t);
  }
  sleep_when_done();
#pragma omp parallel num_threads(team)
  {
    if (changes) {
      // A new thread takes its malloc arena at its first allocation: before
      // the next change of a team counts the address space that is left.
      void* volatile first = std::malloc(1);
      std::free(first);
#pragma omp barrier
      if (omp_get_thread_num() == 0) {
        record_team(omp_get_num_threads());
        pthread_mutex_unlock(&g_ledger.lock);
      }
    }
    LoopStop* const outer = std::exchange(t_loop, &stop);
    const auto own = static_cast<std::size_t>(omp_get_thread_num());
    for (std::size_t k = 0; k < runs.size(); ++k) {
      Run& r = runs[(own + k) % runs.size()];
      if (r.next.load(std::memory_order_relaxed) >= r.end) continue;
      for (std::size_t i = r.next.fetch_add(1, std::memory_order_relaxed); i < r.end;
           i = r.next.fetch_add(1, std::memory_order_relaxed)) {
        run(i);
      }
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

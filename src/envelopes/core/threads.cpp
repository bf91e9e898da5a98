#include "threads.h"

#include <linux/futex.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ondulix {

namespace {

using Clock = std::chrono::steady_clock;

// 0 until set_num_threads: the default is then asked of the runtime.
std::atomic<int> g_threads{0};

// Bumped by set_num_threads: each thread then reads its affinity mask again.
std::atomic<unsigned> g_affinity_epoch{0};

// The host's cancellation check, null for none.
std::atomic<CancelCheck> g_cancel_check{nullptr};

// The parallel loop this thread works in, for its stop flag.
// On a line of its own: every thread reads it at each poll, and nothing
// written by the loop (its counters, the caller's locals) may share it.
struct alignas(64) LoopStop {
  std::atomic<bool> stopped{false};
};
thread_local LoopStop* t_loop = nullptr;

// Whether this thread runs items of a parallel loop on a team: a loop it
// starts meanwhile runs on it alone.
thread_local bool t_in_team = false;

// What a thread throws when another of its loop was cancelled; never the
// error a loop reports.
struct LoopCancelled final : std::exception {
  const char* what() const noexcept override { return "The parallel loop was cancelled."; }
};

void pause_a_moment() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// How long a thread spins for what it waits for before it sleeps: 0.2 ms,
// as a spinning thread on a core that a busy process wants makes the loop
// wait for it. KMP_BLOCKTIME (milliseconds, or with a unit of us or ms, or
// "infinite") and OMP_WAIT_POLICY (active: spin without end; passive: not
// at all) take precedence, in that order, as in LLVM's runtime.
struct WaitPolicy {
  Clock::duration spin = std::chrono::microseconds(200);
  bool forever = false;
};

std::string lowered(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c != ' ' && c != '\t')
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool block_time(const char* value, WaitPolicy& policy) {
  const std::string v = lowered(value);
  if (v == "infinite" || v == "infinity") {
    policy.forever = true;
    return true;
  }
  std::size_t digits = 0;
  long long count = 0;
  while (digits < v.size() && std::isdigit(static_cast<unsigned char>(v[digits]))) {
    count = std::min(count * 10 + (v[digits] - '0'), 1LL << 40);
    ++digits;
  }
  const std::string_view unit = std::string_view(v).substr(digits);
  if (digits == 0 || !(unit.empty() || unit == "ms" || unit == "us")) return false;
  if (unit == "us") {
    policy.spin = std::chrono::microseconds(count);
  } else {
    policy.spin = std::chrono::milliseconds(count);
  }
  return true;
}

WaitPolicy read_wait_policy() {
  WaitPolicy policy;
  if (const char* v = std::getenv("KMP_BLOCKTIME"); v != nullptr && block_time(v, policy)) {
    return policy;
  }
  if (const char* v = std::getenv("OMP_WAIT_POLICY")) {
    const std::string p = lowered(v);
    if (p == "active") policy.forever = true;
    if (p == "passive") policy.spin = Clock::duration::zero();
  }
  return policy;
}

const WaitPolicy& wait_policy() {
  static const WaitPolicy policy = read_wait_policy();
  return policy;
}

// Spins until ready() or the policy's time is out; whether ready.
template <class Ready>
bool spin_until(const Ready& ready) {
  const WaitPolicy& policy = wait_policy();
  if (!policy.forever && policy.spin <= Clock::duration::zero()) return ready();
  const Clock::time_point start = Clock::now();
  for (unsigned k = 1;; ++k) {
    if (ready()) return true;
    pause_a_moment();
    if (k % 32 == 0 && !policy.forever && Clock::now() - start >= policy.spin) return ready();
  }
}

// A thread's run of items, on a line of its own: its owner takes them one at
// a time, and so do the others once their own are done.
struct alignas(64) Run {
  std::atomic<std::size_t> next{0};
  std::size_t end = 0;
};

// How far a call is, as its caller waits: a worker that ends it wakes the
// caller only if it went to sleep.
enum : std::uint32_t { kRunning, kCallerAsleep, kDone };

// One call of parallel_for_each, shared by the threads that take part in
// it: a worker that comes too late holds it, finds no item left and leaves,
// so it touches nothing of the caller's, which may have returned.
struct Job {
  Job(std::size_t count, std::size_t team, const std::function<void(std::size_t)>& f)
      : body(f), runs(team), left(count) {
    // Thread t's run is the same for the same count and team: work split
    // alike twice (making and letting go of lazy waves, passes over the
    // same blocks) lands on the same threads.
    const WorkSplit shares{count, team, static_cast<int>(team)};
    for (std::size_t t = 0; t < team; ++t) {
      runs[t].next.store(shares.begin(t), std::memory_order_relaxed);
      runs[t].end = shares.end(t);
    }
  }
  // Called only for an item taken, so only before the caller returns.
  const std::function<void(std::size_t)>& body;
  std::vector<Run> runs;
  // Items not yet run; who brings it to 0 while the caller waits sets done.
  alignas(64) std::atomic<std::size_t> left;
  std::atomic<std::uint32_t> done{kRunning};
  LoopStop stop;
  std::mutex error_lock;
  std::size_t error_at = std::numeric_limits<std::size_t>::max();
  std::exception_ptr error;
};

void run_item(Job& job, std::size_t i) {
  try {
    job.body(i);
  } catch (const LoopCancelled&) {
    // Stopped for the error of another item, which is the one reported.
  } catch (...) {
    const std::lock_guard<std::mutex> hold(job.error_lock);
    if (i < job.error_at) {
      job.error_at = i;
      job.error = std::current_exception();
    }
  }
}

// The items this thread runs of `job` as the team's thread `slot`: its own
// run first, then what is left of the others'. How many it ran.
std::size_t take_part(Job& job, std::size_t slot) {
  LoopStop* const outer = std::exchange(t_loop, &job.stop);
  const bool was_in_team = std::exchange(t_in_team, true);
  std::size_t ran = 0;
  const std::size_t n = job.runs.size();
  for (std::size_t k = 0; k < n; ++k) {
    Run& r = job.runs[(slot + k) % n];
    if (r.next.load(std::memory_order_relaxed) >= r.end) continue;
    for (std::size_t i = r.next.fetch_add(1, std::memory_order_relaxed); i < r.end;
         i = r.next.fetch_add(1, std::memory_order_relaxed)) {
      run_item(job, i);
      ++ran;
    }
  }
  t_in_team = was_in_team;
  t_loop = outer;
  return ran;
}

// Waits while `word` holds `expected` (or until woken for nothing), and
// wakes one thread waiting on `word`: the futex itself, so that a call
// touches only the words of the threads it hands work to.
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void wake_one(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

// A thread of the pool. `state` says whether it waits (spinning or asleep),
// has been claimed by a call (which then sets `job` and `slot`) or given
// the job. Only the claimer writes the job, and only a waiting thread is
// claimed, so no lock guards it.
enum : std::uint32_t { kWaiting, kAsleep, kClaimed, kGiven };

struct alignas(64) Worker {
  std::atomic<std::uint32_t> state{kWaiting};
  std::shared_ptr<Job> job;
  std::size_t slot = 0;
};

// The library's threads, started as loops need them and kept: callers claim
// waiting ones (those of lowest index, so that a caller's runs land on the
// same threads loop after loop) and start new ones where none waits.
// The pool grows only to the workers the calls running at once ask for: a
// worker that has not yet come back from a call that ended is not replaced.
// Workers [0, started) never change once counted; the lock is taken only to
// start one.
struct Pool {
  std::mutex growing;
  std::array<std::unique_ptr<Worker>, kMaxThreads> workers;
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> wanted{0};  // by the calls running now
};

// Never destroyed: workers still wait on it while the process exits.
template <class T>
union Immortal {
  Immortal() : value() {}
  ~Immortal() {}
  T value;
};

Immortal<Pool>& pool_storage() {
  static Immortal<Pool> storage;
  return storage;
}

// A forked child has none of the workers: its first loop starts a new pool.
// The old one is left as it is, as another thread may have held its lock.
void new_pool_in_child() { std::construct_at(&pool_storage().value); }

Pool& pool() {
  static const bool registered = pthread_atfork(nullptr, nullptr, new_pool_in_child) == 0;
  (void)registered;
  return pool_storage().value;
}

void await_job(Worker& w) {
  const auto given = [&] { return w.state.load(std::memory_order_acquire) == kGiven; };
  if (spin_until(given)) return;
  std::uint32_t waiting = kWaiting;
  if (w.state.compare_exchange_strong(waiting, kAsleep, std::memory_order_acquire)) {
    while (w.state.load(std::memory_order_acquire) == kAsleep) sleep_while(w.state, kAsleep);
  }
  // Claimed: the claimer is a few stores from giving the job.
  while (!given()) pause_a_moment();
}

void* work(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  pthread_setname_np(pthread_self(), "ondulix");
  for (;;) {
    await_job(w);
    std::shared_ptr<Job> job = std::move(w.job);
    const std::size_t ran = take_part(*job, w.slot);
    if (ran > 0 && job->left.fetch_sub(ran, std::memory_order_acq_rel) == ran) {
      // The caller sleeps only once it has spun: it is woken only then.
      if (job->done.exchange(kDone, std::memory_order_acq_rel) == kCallerAsleep) {
        wake_one(job->done);
      }
    }
    job.reset();
    // Nothing of the call is touched past this: a claimer may write the job.
    w.state.store(kWaiting, std::memory_order_release);
  }
}

// Beyond its stack, a thread takes some data of its own; and one that
// allocates may make itself a malloc arena, 64 MB of address space.
constexpr std::size_t kThreadMargin = std::size_t{1} << 20;
constexpr std::size_t kArenaSpace = std::size_t{64} << 20;

// The stack of a worker: the size OMP_STACKSIZE (or KMP_ or GOMP_STACKSIZE)
// gives, as the runtime reads it; else the main thread's limit
// (RLIMIT_STACK), at least 8 MB and at most 256 MB: deep trees are sampled
// on workers by recursion.
extern "C" std::size_t kmp_get_stacksize_s() __attribute__((weak));

std::size_t read_worker_stack() {
  const bool chosen = std::getenv("OMP_STACKSIZE") != nullptr ||
                      std::getenv("KMP_STACKSIZE") != nullptr ||
                      std::getenv("GOMP_STACKSIZE") != nullptr;
  if (chosen && kmp_get_stacksize_s != nullptr) {
    const std::size_t asked = kmp_get_stacksize_s();
    if (asked > 0) return std::max<std::size_t>(asked, std::size_t{64} << 10);
  }
  std::size_t stack = std::size_t{8} << 20;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    stack = std::clamp<std::size_t>(limit.rlim_cur, stack, std::size_t{256} << 20);
  }
  return stack;
}

std::size_t worker_stack() {
  static const std::size_t stack = read_worker_stack();
  return stack;
}

// How many more threads fit under the address-space limit (RLIMIT_AS) even
// if each makes itself an arena, with an arena's room left for the rest of
// the process: past it, the samples a decode allocates might not fit.
std::size_t threads_with_room() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxThreads;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  if (!read) return 0;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t used = pages * page;
  if (used + kArenaSpace >= limit.rlim_cur) return 0;
  const std::size_t room = limit.rlim_cur - used - kArenaSpace;
  return room / (worker_stack() + page + kThreadMargin + kArenaSpace);
}

// Starts a worker for `w` (already given its job). False where the process's
// limits (RLIMIT_NPROC, RLIMIT_AS, a container's) let no thread start.
bool start_worker(Worker& w) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t id;
  const bool started = pthread_attr_setstacksize(&attr, worker_stack()) == 0 &&
                       pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_create(&id, &attr, work, &w) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

// Starts workers for `job` as the team's threads `slot` onwards, up to
// `wanted`, as many as start and the calls running now ask for.
void start_workers(const std::shared_ptr<Job>& job, std::size_t slot, std::size_t wanted) {
  Pool& p = pool();
  const std::lock_guard<std::mutex> hold(p.growing);
  std::size_t room = threads_with_room();
  const std::size_t most = std::min<std::size_t>(p.wanted.load(), kMaxThreads);
  for (std::size_t n = p.started.load(std::memory_order_relaxed);
       slot <= wanted && n < most && room > 0; ++slot, --room, ++n) {
    try {
      p.workers[n] = std::make_unique<Worker>();
    } catch (const std::bad_alloc&) {
      return;
    }
    Worker& w = *p.workers[n];
    w.job = job;
    w.slot = slot;
    w.state.store(kGiven, std::memory_order_relaxed);
    if (!start_worker(w)) {
      p.workers[n].reset();
      return;
    }
    p.started.store(n + 1, std::memory_order_release);
  }
}

// Gives `job` to `wanted` workers, as the team's threads 1 to wanted:
// waiting ones first, then new ones, as many as start.
void engage(const std::shared_ptr<Job>& job, std::size_t wanted) {
  Pool& p = pool();
  std::size_t slot = 1;
  const std::size_t started = p.started.load(std::memory_order_acquire);
  for (std::size_t k = 0; k < started && slot <= wanted; ++k) {
    Worker& w = *p.workers[k];
    std::uint32_t was = w.state.load(std::memory_order_relaxed);
    if (was != kWaiting && was != kAsleep) continue;
    // Acquire: the worker let go of its last job before it waited.
    if (!w.state.compare_exchange_strong(was, kClaimed, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      continue;
    }
    w.job = job;
    w.slot = slot++;
    w.state.store(kGiven, std::memory_order_release);
    if (was == kAsleep) wake_one(w.state);
  }
  if (slot <= wanted) start_workers(job, slot, wanted);
}

}  // namespace

int available_cores() {
  // A system call is dear beside a small loop: the mask is read again at
  // most every 100 ms per thread, and at once after set_num_threads.
  thread_local int cores = 0;
  thread_local unsigned epoch = 0;
  thread_local Clock::time_point read_at{};
  const unsigned now_epoch = g_affinity_epoch.load(std::memory_order_relaxed);
  const Clock::time_point now = Clock::now();
  if (cores > 0 && epoch == now_epoch && now - read_at < std::chrono::milliseconds(100)) {
    return cores;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) {
    const unsigned hw = std::thread::hardware_concurrency();
    n = hw > 0 ? static_cast<int>(hw) : 1;
  }
  cores = n;
  epoch = now_epoch;
  read_at = now;
  return n;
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
  g_affinity_epoch.fetch_add(1, std::memory_order_relaxed);
}

int usable_threads(int threads) {
  // A loop inside another runs on its caller's thread alone.
  if (threads <= 1 || t_in_team) return 1;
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
  // Work in fine units (samples, pulses) takes a thread only for its
  // kPiecesPerThread pieces: one a thread costs more to hand out and wake
  // than it saves. An item of its own (min_piece 1) is worth a thread.
  const std::size_t worth = min_piece > 1 ? (most + kPiecesPerThread - 1) / kPiecesPerThread : most;
  if (std::min(team, worth) < 2) return split;
  split.pieces = std::min(most, team * kPiecesPerThread);
  split.team = static_cast<int>(std::min({team, split.pieces, worth}));
  return split;
}

WorkSplit split_work(std::size_t units, std::size_t min_piece) {
  return split_work(units, min_piece, num_threads());
}

void parallel_for_each(std::size_t count, int threads,
                       const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  const auto team = static_cast<std::size_t>(split_work(count, 1, threads).team);
  if (team <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  const auto job = std::make_shared<Job>(count, team, body);
  std::atomic<std::size_t>& wanted = pool().wanted;
  wanted.fetch_add(team - 1);
  struct Leave {
    std::atomic<std::size_t>& wanted;
    std::size_t helpers;
    ~Leave() { wanted.fetch_sub(helpers); }
  } leave{wanted, team - 1};
  engage(job, team - 1);
  // The caller waits only for items that others have taken and still run.
  const std::size_t ran = take_part(*job, 0);
  if (job->left.fetch_sub(ran, std::memory_order_acq_rel) != ran) {
    const auto done = [&] { return job->done.load(std::memory_order_acquire) == kDone; };
    std::uint32_t running = kRunning;
    if (!spin_until(done) &&
        job->done.compare_exchange_strong(running, kCallerAsleep, std::memory_order_acquire)) {
      while (!done()) sleep_while(job->done, kCallerAsleep);
    }
  }
  // Taken out of the job, which a late worker may be the last to let go of.
  if (std::exception_ptr error = std::move(job->error)) std::rethrow_exception(error);
}

void set_cancel_check(CancelCheck check) { g_cancel_check.store(check); }

void poll_cancel() {
  if (t_loop != nullptr && t_loop->stopped.load(std::memory_order_relaxed)) throw LoopCancelled();
  const CancelCheck check = g_cancel_check.load(std::memory_order_relaxed);
  if (check == nullptr) return;
  // A clock read is cheap, but polls may come every microsecond.
  thread_local unsigned calls = 0;
  thread_local Clock::time_point last{};
  if (++calls % 16 != 0) return;
  const auto now = Clock::now();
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

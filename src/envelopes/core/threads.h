// How many threads the library may use, the one parallel loop that runs
// work on them (LLVM's OpenMP runtime, which stays usable in a forked child),
// and how long work is stopped when asked. The thread count is the library's
// only global setting; the cancellation check is the hook its host fills.
#pragma once

#include <cstddef>
#include <functional>

namespace ondulix {

// The cores this process may run on (its affinity mask); at least 1.
int available_cores();

// The most threads set_num_threads takes.
inline constexpr int kMaxThreads = 1024;

// The thread count: until set_num_threads is called, the OpenMP runtime's
// own default, which is available_cores() unless OMP_NUM_THREADS or a limit
// set through the runtime (threadpoolctl) asks for fewer or more.
int num_threads();
// Throws std::invalid_argument for n < 1 or n > kMaxThreads.
void set_num_threads(int n);

// The threads a parallel loop asked for `threads` gets: at most the cores
// this process may run on, and of those the ones that other processes leave
// free (unless OMP_DYNAMIC is set); 1 inside another parallel loop.
int usable_threads(int threads);

// Calls body(i) once for each i < count, on up to usable_threads(threads)
// threads: more threads than cores only add the cost of starting them, and a
// thread waiting for a core that a busy process holds makes the loop slower
// than one thread. Fewer where the process's limits (threads, address space)
// let fewer start, as the runtime ends the process when one fails to; a team
// the runtime already holds for the calling thread is used as it is. On the
// calling thread alone when that is 1 or count is 1. An
// exception leaves the other calls running to their end; then the one of
// the lowest i is rethrown. Threads spin 1 ms after their work and then
// sleep (unless OMP_WAIT_POLICY or KMP_BLOCKTIME say otherwise).
void parallel_for_each(std::size_t count, int threads,
                       const std::function<void(std::size_t)>& body);

// parallel_for_each with the items in runs of consecutive ones, a run for
// each thread, the same runs on the same threads for the same count and
// team: what a thread wrote in one loop is still in its core's cache in the
// next. An exception ends the rest of its run.
void parallel_for_runs(std::size_t count, int threads,
                       const std::function<void(std::size_t)>& body);

// Long work calls poll_cancel() often (at least every few milliseconds of
// work); at most every 50 ms per thread it runs the check set here (the
// Python module's takes Ctrl-C). Whatever the check throws ends the work;
// the other threads of the same parallel loop stop at their next poll.
// Polls are never made under a lock, so nothing is left half changed.
using CancelCheck = void (*)();
void set_cancel_check(CancelCheck check);
void poll_cancel();

}  // namespace ondulix

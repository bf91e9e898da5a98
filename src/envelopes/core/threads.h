// How many threads the library may use, how a parallel loop's work is split
// for them, the one parallel loop that runs work on them (a pool of the
// library's own threads, started anew in a forked child), and how long work
// is stopped when asked. The thread count is the library's only global
// setting; the cancellation check is the hook its host fills.
#pragma once

#include <cstddef>
#include <functional>

namespace ondulix {

// The cores this process may run on (its affinity mask, read again at most
// every 100 ms per thread and after set_num_threads); at least 1.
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
// this process may run on; 1 inside another parallel loop.
int usable_threads(int threads);

// Pieces a thread of a team takes, where the work has enough of them: a
// thread the machine holds back then delays only the piece it holds.
inline constexpr std::size_t kPiecesPerThread = 4;

// A parallel loop's work cut into `pieces` stretches of consecutive units,
// piece k being [begin(k), end(k)), for a team of `team` threads.
struct WorkSplit {
  std::size_t units = 0;
  std::size_t pieces = 1;
  int team = 1;
  std::size_t begin(std::size_t k) const;
  std::size_t end(std::size_t k) const { return begin(k + 1); }
};

// The split of every parallel loop: `units` of work (items, samples) in
// pieces of at least `min_piece` units, kPiecesPerThread for each of at most
// usable_threads(threads) threads; one piece on one thread when the work has
// no two such pieces. Where min_piece > 1 a thread is taken only for
// kPiecesPerThread of the least pieces (a small loop costs less on few
// threads than to hand out and wake many). Pieces that must stay fixed are
// passed as the units.
WorkSplit split_work(std::size_t units, std::size_t min_piece, int threads);
WorkSplit split_work(std::size_t units, std::size_t min_piece);  // at num_threads()

// Calls body(i) once for each i < count, on the team split_work(count, 1,
// threads) gives: the calling thread and workers of the library's pool,
// fewer where the process's limits (threads, address space) let no more
// start; on the calling thread alone when that is 1. Each thread takes its
// own run of consecutive items one at a time, the same run for the same
// count and team while the same workers are free (what a thread wrote in
// one loop is still in its core's cache in the next), then the items left
// in the others' runs. The call returns once every item has run: it waits
// for items others still run, never for a worker yet to start. An exception
// leaves the other calls running to their end; then the one of the lowest i
// is rethrown. Workers spin 0.2 ms for more work, then sleep (KMP_BLOCKTIME,
// then OMP_WAIT_POLICY, take precedence); a call hands itself to waiting
// workers, and they come back to wait, without a lock.
void parallel_for_each(std::size_t count, int threads,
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

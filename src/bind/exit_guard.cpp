#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "bind.h"

namespace ondulix::bind {

namespace {

// The threads that released the interpreter lock and have not taken it
// back, and the thread state that ran the exit hook (null before). The
// interpreter's exit is the whole process's, so this record is too; it must
// outlive every thread, which only static storage does (its atomics need no
// destructor).
struct ReleasedCalls {
  std::atomic<int> count{0};
  std::atomic<PyThreadState*> exiting{nullptr};
};
constinit ReleasedCalls g_released;

[[noreturn]] void park() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Runs with the lock held, before the interpreter starts to finalize: from
// here on no other thread takes the lock back from native work, and those
// already taking it back get it (the lock is let go meanwhile).
void on_exit() {
  g_released.exiting.store(PyThreadState_Get());
  if (g_released.count.load() == 0) return;
  Py_BEGIN_ALLOW_THREADS;
  while (g_released.count.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Py_END_ALLOW_THREADS;
}

}  // namespace

ReleaseIf::ReleaseIf(bool large) {
  if (!large) return;
  g_released.count.fetch_add(1);
  state_ = PyEval_SaveThread();
}

void ReleaseIf::reacquire() {
  if (state_ == nullptr) return;
  PyThreadState* const state = std::exchange(state_, nullptr);
  // Counted until the lock is held again, so the exit hook waits for this
  // thread when it has not yet seen the exit. The finalizing thread itself
  // always gets the lock back.
  PyThreadState* const exiting = g_released.exiting.load();
  if (exiting != nullptr && exiting != state) {
    g_released.count.fetch_sub(1);
    park();
  }
  PyEval_RestoreThread(state);
  g_released.count.fetch_sub(1);
}

void register_exit_guard() {
  py::module_::import("atexit").attr("register")(py::cpp_function(&on_exit));
  // Only the forking thread lives on in the child, and it holds the lock.
  py::module_::import("os").attr("register_at_fork")(
      py::arg("after_in_child") = py::cpp_function([] { g_released.count.store(0); }));
}

}  // namespace ondulix::bind

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "../envelopes/core/threads.h"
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
  std::atomic<unsigned long> main_thread{0};  // where Python runs signal handlers
};
constinit ReleasedCalls g_released;

// The innermost scope of this thread that released the lock.
thread_local ReleaseIf* t_released = nullptr;

void check_cancel() {
  if (t_released != nullptr) t_released->check_signals();
}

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
  outer_ = std::exchange(t_released, this);
  state_ = PyEval_SaveThread();
}

void ReleaseIf::check_signals() {
  if (state_ == nullptr) return;
  PyThreadState* const exiting = g_released.exiting.load();
  if (exiting != nullptr && exiting != state_) {
    throw std::runtime_error("The interpreter is exiting: the native call was stopped.");
  }
  if (PyThread_get_thread_ident() != g_released.main_thread.load()) return;
  // Counted as released: the exit hook waits for this thread meanwhile.
  PyEval_RestoreThread(state_);
  std::optional<py::error_already_set> raised;
  if (PyErr_CheckSignals() != 0) raised.emplace();
  state_ = PyEval_SaveThread();
  if (raised) throw *raised;
}

void ReleaseIf::reacquire() {
  if (state_ == nullptr) return;
  PyThreadState* const state = std::exchange(state_, nullptr);
  t_released = outer_;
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
  g_released.main_thread.store(
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>());
  set_cancel_check(&check_cancel);
  py::module_::import("atexit").attr("register")(py::cpp_function(&on_exit));
  // Only the forking thread lives on in the child, and it holds the lock.
  py::module_::import("os").attr("register_at_fork")(
      py::arg("after_in_child") = py::cpp_function([] { g_released.count.store(0); }));
}

}  // namespace ondulix::bind

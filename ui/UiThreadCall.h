#pragma once

// Running window operations from worker threads, and the workers' lifetime.
//
// A worker never touches a widget itself: it hands a callable to
// CallOnUiThread, which runs it on the UI thread and waits for it, so the
// window sees the worker's changes in the worker's order. Once the window
// starts closing, waiting calls and new calls return at once with a
// default-constructed result instead of running, so a worker can never hang
// on a window that is going away; the window then waits for its workers.

#include <QThread>
#include <functional>
#include <type_traits>
#include <utility>

namespace tovrin {

// True once the window has started closing; workers that cannot be stopped
// by a flag of their own (the recovery) end after the item at hand.
bool IsUiClosing();
// Raised by the window as it closes; wakes every caller waiting in
// CallOnUiThread. Tests lower it again.
void SetUiClosing(bool closing);

namespace detail {
// Runs fn on the UI thread and waits; false when it did not run because the
// window is closing or there is no application object.
bool RunOnUiThread(const std::function<void()>& fn);
}  // namespace detail

// Runs fn on the UI thread and returns its result; on the UI thread itself fn
// runs directly. While the window closes fn does not run and the result is
// default-constructed.
template <class F>
auto CallOnUiThread(F&& fn) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<Result>) {
    detail::RunOnUiThread([&fn] { fn(); });
  } else {
    Result result{};
    detail::RunOnUiThread([&fn, &result] { result = fn(); });
    return result;
  }
}

// Starts a worker thread that the window keeps no reference to: it deletes
// itself once finished. Call on the UI thread.
void StartWorker(QThread* thread);
// Worker threads started and not yet finished.
int RunningWorkerCount();
// Called by the window as it is destroyed: raises the closing gate and waits
// for every worker still running (the scan stops through StopScan, raised by
// the caller; a recovery finishes the file at hand). Call on the UI thread.
void WaitForWorkers();

}  // namespace tovrin

#include "ui/UiThreadCall.h"

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tovrin {

namespace {

// One mutex and one condition for every pending call: calls are rare enough
// that sharing them costs nothing, and closing can wake every caller at once.
std::mutex gateMutex;
std::condition_variable gateChanged;
bool uiClosing = false;

enum class CallState { Pending, Running, Done, Abandoned };

struct PendingCall {
  std::function<void()> fn;
  CallState state = CallState::Pending;
};

// Touched on the UI thread only.
QList<QPointer<QThread>>& Workers() {
  static QList<QPointer<QThread>> workers;
  return workers;
}

}  // namespace

bool IsUiClosing() {
  std::lock_guard lock(gateMutex);
  return uiClosing;
}

void SetUiClosing(bool closing) {
  {
    std::lock_guard lock(gateMutex);
    uiClosing = closing;
  }
  gateChanged.notify_all();
}

namespace detail {

bool RunOnUiThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  if (QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  auto call = std::make_shared<PendingCall>();
  call->fn = fn;
  {
    std::lock_guard lock(gateMutex);
    if (uiClosing) return false;
  }
  const bool posted = QMetaObject::invokeMethod(
      app,
      [call] {
        {
          std::lock_guard lock(gateMutex);
          if (call->state != CallState::Pending) return;  // the caller gave up
          call->state = CallState::Running;
        }
        call->fn();
        {
          std::lock_guard lock(gateMutex);
          call->state = CallState::Done;
        }
        gateChanged.notify_all();
      },
      Qt::QueuedConnection);
  if (!posted) return false;

  std::unique_lock lock(gateMutex);
  // A call the UI thread has begun is always waited for: it cannot be undone.
  gateChanged.wait(lock, [&] {
    return call->state == CallState::Done || (uiClosing && call->state == CallState::Pending);
  });
  if (call->state == CallState::Done) return true;
  call->state = CallState::Abandoned;
  return false;
}

}  // namespace detail

void StartWorker(QThread* thread) {
  if (!thread) return;
  Workers().push_back(thread);
  // Queued to the UI thread, where the thread object lives.
  QObject::connect(thread, &QThread::finished, thread, [thread] {
    Workers().removeAll(thread);
    thread->deleteLater();
  });
  thread->start();
}

int RunningWorkerCount() {
  int running = 0;
  for (const QPointer<QThread>& t : Workers())
    if (t && !t->isFinished()) ++running;
  return running;
}

void WaitForWorkers() {
  SetUiClosing(true);
  const QList<QPointer<QThread>> workers = std::exchange(Workers(), {});
  for (const QPointer<QThread>& t : workers) {
    if (!t) continue;
    t->wait();
    delete t.data();
  }
}

}  // namespace tovrin

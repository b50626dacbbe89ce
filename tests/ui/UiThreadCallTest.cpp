#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"

namespace tovrin {
namespace {

// Runs the UI thread's event loop until done() or the time is up.
template <class Done>
bool PumpUntil(Done done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class UiThreadCallTest : public testing::Test {
 protected:
  void SetUp() override { SetUiClosing(false); }
  void TearDown() override { SetUiClosing(false); }
};

TEST_F(UiThreadCallTest, WorkerCallsRunOnTheUiThreadInOrder) {
  std::atomic<bool> done{false};
  QThread* seenThread = nullptr;
  std::vector<int> seen;  // touched on the UI thread only
  std::thread worker([&] {
    seenThread = CallOnUiThread([] { return QThread::currentThread(); });
    for (int i = 0; i < 200; ++i) CallOnUiThread([&seen, i] { seen.push_back(i); });
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(seenThread, QApplication::instance()->thread());
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);

  // On the UI thread itself the call runs at once.
  EXPECT_EQ(CallOnUiThread([] { return 42; }), 42);
}

TEST_F(UiThreadCallTest, ClosingReleasesAWaitingWorkerWithoutRunningItsCall) {
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  std::thread worker([&] {
    result = CallOnUiThread([&] {
      ran = true;
      return 7;
    });
  });
  // The UI thread is busy elsewhere (no events handled) when the window closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SetUiClosing(true);
  worker.join();  // would hang if the worker still waited for the UI thread
  EXPECT_EQ(result, 0);
  QApplication::processEvents();
  EXPECT_FALSE(ran);  // the abandoned call never runs later

  std::thread late([&] { result = CallOnUiThread([] { return 9; }); });
  late.join();
  EXPECT_EQ(result, 0);
}

TEST_F(UiThreadCallTest, WindowWaitsForItsWorkers) {
  std::atomic<int> calls{0};
  // A worker that keeps calling into the window until the calls stop working.
  StartWorker(QThread::create([&] {
    while (CallOnUiThread([&] { return ++calls > 0; })) {
    }
  }));
  EXPECT_TRUE(PumpUntil([&] { return calls.load() > 10; }));
  EXPECT_EQ(RunningWorkerCount(), 1);
  WaitForWorkers();  // what the window does as it is destroyed
  EXPECT_TRUE(IsUiClosing());
  EXPECT_EQ(RunningWorkerCount(), 0);

  // A worker that ends on its own is deleted without anyone keeping it.
  SetUiClosing(false);
  QPointer<QThread> quick = QThread::create([] {});
  StartWorker(quick);
  EXPECT_TRUE(PumpUntil([&] { return quick.isNull(); }));
  EXPECT_EQ(RunningWorkerCount(), 0);
}

TEST_F(UiThreadCallTest, MessagesFromAWorkerReachTheUiThread) {
  QStringList messages;
  QThread* shownOn = nullptr;
  SetMessageSink([&](const QString& text) {
    messages.push_back(text);
    shownOn = QThread::currentThread();
  });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ShowMessage(QString::fromUtf8("请勾选需要恢复的文件!"));
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  SetMessageSink({});
  EXPECT_EQ(messages, QStringList{QString::fromUtf8("请勾选需要恢复的文件!")});
  EXPECT_EQ(shownOn, QApplication::instance()->thread());
}

}  // namespace
}  // namespace tovrin

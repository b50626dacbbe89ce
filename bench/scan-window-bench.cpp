// The window's scan, offscreen: creates the main window with the volume on
// its command line, selects it, presses the scan button and waits for the end
// message. Prints key=value lines: the time from the press to the message,
// the rows in lv1 and the resident memory they cost.
//
//   tovrin-scan-window-bench VOLUME

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <cstdio>
#include <fstream>

#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"
#include "ui/uMain.h"
#include "ui/uZs.h"

namespace {

long long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tovrin");
  if (argc != 2) {
    std::fprintf(stderr, "usage: tovrin-scan-window-bench VOLUME\n");
    return 2;
  }
  using namespace tovrin;
  ImageArguments = {QString::fromLocal8Bit(argv[1])};
  QString message;
  SetMessageSink([&message](const QString& text) { message = text; });
  ZsForm = new TZsForm;
  auto* form = new TMainForm;
  form->show();
  QApplication::processEvents();
  const auto found = form->lstDriveList->findItems(ImageArguments[0], Qt::MatchExactly);
  if (found.isEmpty()) {
    std::fprintf(stderr, "tovrin-scan-window-bench: %s is not listed\n", argv[1]);
    return 1;
  }
  found.first()->setSelected(true);

  const long long before = ResidentKiB();
  QElapsedTimer clock;
  clock.start();
  form->btnScan->click();
  while (message.isEmpty()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double seconds = clock.nsecsElapsed() / 1e9;
  const long long after = ResidentKiB();
  const int rows = form->lv1->Items()->RowCount();
  std::printf("window_seconds=%.3f\nrows=%d\nrss_before_kib=%lld\nrss_after_kib=%lld\n", seconds,
              rows, before, after);
  std::printf("bytes_per_row=%.0f\nmessage=%s\n", rows ? (after - before) * 1024.0 / rows : 0.0,
              message.toUtf8().constData());
  while (RunningWorkerCount() > 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
  delete form;
  delete ZsForm;
  return 0;
}

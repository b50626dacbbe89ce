/*
 * Shows modal message and question boxes, always building the box on the UI thread: a call from a
 * worker thread re-enters the same function through CallOnUiThread and waits for it. Each function
 * first returns if there is no application object, then hands the text to the test sink when one
 * is set, and only then builds a box titled with the application's display name and centred on the
 * primary screen. While the window is closing, a call from a worker returns without showing
 * anything, and AskToGoOn then answers false.
 */
#include "ui/ShowMessage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include "ui/UiThreadCall.h"

namespace tovrin {

namespace {

// Read and written on the UI thread only.
MessageSink& Sink() {
  // A function-local static, built on first use, so a sink can be set before any message is shown.
  static MessageSink sink;
  return sink;
}

QuestionSink& Answers() {
  static QuestionSink sink;
  return sink;
}

void CentreOnScreen(QMessageBox& box) {
  // adjustSize comes first, so that the frame being centred has the box's final size and not its
  // default one.
  box.adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = box.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    box.move(frame.topLeft());
  }
}

}  // namespace

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

void SetQuestionSink(QuestionSink sink) { Answers() = std::move(sink); }

bool AskToGoOn(const QString& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // If the window is closing, CallOnUiThread does not run the question and returns a default bool,
  // so the question counts as cancelled.
  if (QThread::currentThread() != app->thread())
    return CallOnUiThread([&text] { return AskToGoOn(text); });
  if (Answers()) return Answers()(text);
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text);
  QPushButton* goOn = box.addButton(QStringLiteral("继续"), QMessageBox::AcceptRole);    // go on
  QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);  // cancel
  // Enter and Esc both pick cancel, so going on always takes an explicit click on the first
  // button.
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  CentreOnScreen(box);
  box.exec();
  // Any way of closing the box other than clicking the first button gives false.
  return box.clickedButton() == goOn;
}

void ShowMessageOpeningFolder(const QString& text, const QString& folder) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (QThread::currentThread() != app->thread()) {
    // Capturing by reference holds because CallOnUiThread does not return until the call has ended
    // or been given up.
    CallOnUiThread([&] { ShowMessageOpeningFolder(text, folder); });
    return;
  }
  if (Sink()) {
    Sink()(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                  QMessageBox::Ok);
  QPushButton* open =
      box.addButton(QStringLiteral("打开文件夹"), QMessageBox::ActionRole);  // open folder
  box.setDefaultButton(QMessageBox::Ok);
  CentreOnScreen(box);
  box.exec();
  // The folder opens only after the modal box has closed.
  if (box.clickedButton() == open) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void ShowMessage(const QString& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (QThread::currentThread() != app->thread()) {
    CallOnUiThread([&text] { ShowMessage(text); });
    return;
  }
  if (Sink()) {
    Sink()(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                  QMessageBox::Ok);
  CentreOnScreen(box);
  box.exec();
}

}  // namespace tovrin

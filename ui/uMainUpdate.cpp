// The update check the main window runs when it is first shown, unless the
// running program is the package's build or lies in a directory the user
// cannot write. Everything runs on the UI thread and blocks it; no failure is
// reported.

#include <QAbstractButton>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>

#include "ui/uMain.h"
#include "ui/update/FileVersion.h"
#include "ui/update/InstallUpdate.h"
#include "ui/update/ReleaseSignature.h"
#include "ui/update/UpdateServer.h"
#include "ui/update/VersionText.h"
#include "ui/update/WaitHintWindow.h"
#include "ui/update/WorkingFile.h"

namespace tovrin {

namespace {

QString RunningExecutablePath() {
  const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  return path.isEmpty() ? QStringLiteral("/proc/self/exe") : path;
}

bool UserWantsTheUpdate(const QString& local, const QString& remote) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                  QStringLiteral("发现新版本 %1（当前版本 %2）。\n是否更新至最新版本？")
                      .arg(remote.trimmed(), local),
                  QMessageBox::Yes | QMessageBox::Cancel);
  box.setTextFormat(Qt::PlainText);  // the version text comes from the network
  box.button(QMessageBox::Yes)->setText(QStringLiteral("&Yes"));
  box.button(QMessageBox::Cancel)->setText(QStringLiteral("Cancel"));
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

void TMainForm::FormShow() { CheckUpdate(); }

void TMainForm::CheckUpdate() {
  Memo1->clear();
  // The package manager, or whoever owns the directory, updates such a program.
  if (!UpdateMayReplace(runningProgram)) return;
  QByteArray buffer;
  if (!idhtp1.Get(UpdateBaseUrl() + QLatin1String(kVersionResource), VersionFileLimits(), buffer)) {
    return;
  }
  if (!WriteWorkingFile(kVersionFileName, buffer)) return;
  if (!ReadWorkingFile(kVersionFileName, VersionFileLimits().maxBytes, buffer)) return;
  const QString text = DecodeVersionText(buffer);
  Memo1->setPlainText(text);
  const QString remote = WrappedLines(text, Memo1->font(), MemoTextWidth(*Memo1)).value(1);
  const QString local = GetFileVersionStr(RunningExecutablePath());
  if (!RemoteVersionIsNewer(local, remote)) return;
  if (!UserWantsTheUpdate(local, remote)) return;
  ShowWaitWnd();
  DownloadUpdate();
  HideWaitWnd();
}

QString TMainForm::GetFileVersionStr(const QString& fileName) {
  return QString::fromStdString(ReadFileVersion(QFile::encodeName(fileName).toStdString()));
}

void TMainForm::DownloadUpdate() {
  const QString url = UpdateBaseUrl() + QLatin1String(kExecutableResource);
  QByteArray executable;
  QByteArray signature;
  // Nothing on disk is touched unless the whole file arrived and carries the
  // release key's signature.
  if (!idhtp1.Get(url, ExecutableLimits(), executable)) return;
  if (!idhtp1.Get(url + QLatin1String(kSignatureSuffix), SignatureLimits(), signature)) return;
  if (!ReleaseSignatureIsValid(executable, signature)) return;
  InstallExecutable(executable);
}

void TMainForm::ShowWaitWnd() {
  if (MyNoWaitWnd == nullptr) MyNoWaitWnd = new TWaitHintWindow(this);
  QPalette palette = MyNoWaitWnd->palette();
  palette.setColor(QPalette::Window, QColor(192, 192, 192));
  MyNoWaitWnd->setPalette(palette);
  QFont font;
  font.setFamilies(
      {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});
  font.setPointSize(12);

  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desktop = screen ? screen->virtualGeometry() : QRect();
  const int halfWidth = desktop.width() / 2;
  const int halfHeight = desktop.height() / 2;
  // Left, top, right and bottom edges; right and bottom lie just outside.
  const QRect rect(QPoint(halfWidth - 100, halfHeight - 100),
                   QPoint(halfWidth + 200 - 1, halfHeight - 40 - 1));
  MyNoWaitWnd->ActivateHint(rect, QStringLiteral("Now Wait..."));
  MyNoWaitWnd->DrawTextNow(QPoint(60, 20), QStringLiteral("正在更新版本，请稍等..."), font,
                           QColor(0, 128, 0));
}

void TMainForm::HideWaitWnd() {
  if (MyNoWaitWnd != nullptr) MyNoWaitWnd->hide();
}

}  // namespace tovrin

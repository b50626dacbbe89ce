// The update check the main window runs when it is first shown.

#include "ui/uMain.h"

namespace tovrin {

void TMainForm::FormShow() { CheckUpdate(); }

void TMainForm::CheckUpdate() {}

QString TMainForm::GetFileVersionStr(const QString& fileName) {
  Q_UNUSED(fileName);
  return QStringLiteral("0.0.0.0");
}

void TMainForm::DownloadUpdate() {}

void TMainForm::ShowWaitWnd() {}

void TMainForm::HideWaitWnd() {}

}  // namespace tovrin

// The drive listing and the scan command of the main window.

#include "ui/uMain.h"

namespace tovrin {

void TMainForm::FillDriveList() {}

QString TMainForm::CheckNTFS(const QString& aDrive) {
  Q_UNUSED(aDrive);
  return {};
}

void TMainForm::btnScanClick() {}

}  // namespace tovrin

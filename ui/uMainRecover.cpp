// The recover command, the search, select-all, sorting, the column lock and
// the target directory of the main window.

#include <QLineEdit>

#include "ui/uMain.h"

namespace tovrin {

void TMainForm::btnRecoverClick() {}

void TMainForm::btn2Click() {}

void TMainForm::chk1Click() {}

void TMainForm::lv1ColumnClick(int column) { Q_UNUSED(column); }

int TMainForm::lv1Compare(const TResultRow& Item1, const TResultRow& Item2) const {
  Q_UNUSED(Item1);
  Q_UNUSED(Item2);
  return 0;
}

void TMainForm::InstallColumnLock() {}

void TMainForm::RemoveColumnLock() {}

bool TMainForm::ListViewWndProc(QObject* watched, QEvent* event) {
  Q_UNUSED(watched);
  Q_UNUSED(event);
  return false;
}

void TMainForm::dirlstDLBChange() { edtPath->setText(dirlstDLB->currentDirectory()); }

}  // namespace tovrin

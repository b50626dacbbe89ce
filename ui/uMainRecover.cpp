// The recover command and the commands that act on the result list: search,
// select-all, sorting, the column lock; and the target directory's path box.

#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "recover/HeldDirectory.h"
#include "recover/RowText.h"
#include "recover/TargetPlace.h"
#include "recover/uRecoverThread.h"
#include "scan/RowTexts.h"
#include "scan/ScanFlags.h"
#include "ui/RecoverWindowAdapter.h"
#include "ui/ShowMessage.h"
#include "ui/uMain.h"

namespace tovrin {

namespace {

// How near a section border, in pixels, a press counts as grabbing it.
constexpr int kBorderGrip = 5;

bool IsOnSectionBorder(const QHeaderView* header, int x) {
  for (int i = 0; i < header->count(); ++i) {
    if (header->isSectionHidden(i)) continue;
    const int right = header->sectionViewportPosition(i) + header->sectionSize(i);
    if (std::abs(x - right) <= kBorderGrip) return true;
  }
  return false;
}

}  // namespace

void TMainForm::btnRecoverClick() {
  // Between a scan request and the start of its walk the recover button is
  // still enabled; a recovery then would run beside the scan that is about to
  // clear the list.
  if (IsScanning) return;
  ResultListModel* items = lv1->Items();
  const int count = items->CheckedCount();
  // Rows exist only after a scan, and a recovery always reads the volume that
  // scan read, whatever drive is selected now.
  if (count == 0 || diskInfoVolume.path.empty()) {
    ShowMessage(QStringLiteral("请勾选需要恢复的文件!"));
    return;
  }
  // Where the files would go is checked before anything starts, on the
  // directory held open from here on: the worker writes into that one, and
  // holds and checks any other directory chosen while it runs.
  const std::string directory = QFile::encodeName(dirlstDLB->currentDirectory()).toStdString();
  HeldDirectory held(directory, HeldDirectory::Missing::Fails);
  WindowTargetQuestions questions(*this, directory);
  if (!MayRestoreInto(CheckRestoreTarget(diskInfoVolume, held), false, questions)) return;
  btn2->setEnabled(false);
  btnRecover->setEnabled(false);
  StartRecoverWorker(this, diskInfoVolume, count, diskInfo, std::move(held));
}

void TMainForm::btn2Click() {
  RowSearch search(edt1->text());
  if (search.IsEmpty()) return;
  ResultListModel* items = lv1->Items();
  for (int i = 0; i < items->RowCount(); ++i) {
    const TResultRow& row = items->Row(i);
    if (!search.Matches(SubItemTextsOf(row))) continue;
    lv1->FocusRow(i);
    lv1->SelectRow(i);
    items->SetChecked(i, true);
    lv1->ScrollToRow(i);
    return;
  }
}

void TMainForm::chk1Click() { lv1->Items()->SetAllChecked(chk1->isChecked()); }

void TMainForm::lv1ColumnClick(int column) {
  SortColumn = column;
  lv1->Items()->SortRows(
      [this](const TResultRow& a, const TResultRow& b) { return lv1Compare(a, b); });
}

int TMainForm::lv1Compare(const TResultRow& Item1, const TResultRow& Item2) const {
  return CompareRowTexts(ResultListModel::CellText(Item1, SortColumn),
                         ResultListModel::CellText(Item2, SortColumn));
}

bool TMainForm::ListViewWndProc(QObject* watched, QEvent* event) {
  auto* header = lv1->header();
  if (watched != header->viewport()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // Grabbing a border would start a width drag, a double click fit the
      // column to its contents: both are refused.
      return IsOnSectionBorder(header, static_cast<QMouseEvent*>(event)->position().toPoint().x());
    default:
      return false;
  }
}

void TMainForm::InstallColumnLock() {
  QHeaderView* header = lv1->header();
  for (int i = 0; i < header->count(); ++i) header->setSectionResizeMode(i, QHeaderView::Fixed);
  header->viewport()->installEventFilter(this);
  FListViewOldWndProc = this;
}

void TMainForm::RemoveColumnLock() {
  if (!FListViewOldWndProc) return;
  QHeaderView* header = lv1->header();
  header->viewport()->removeEventFilter(FListViewOldWndProc);
  for (int i = 0; i < header->count(); ++i)
    header->setSectionResizeMode(i, QHeaderView::Interactive);
  FListViewOldWndProc = nullptr;
}

void TMainForm::dirlstDLBChange() { edtPath->setText(dirlstDLB->currentDirectory()); }

}  // namespace tovrin

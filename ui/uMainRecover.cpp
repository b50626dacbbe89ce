// The recover command and the commands that act on the result list: search,
// select-all, sorting, the column lock; and the target directory's path box.
// Positions here are the list's (ResultListModel); the view shows the rows
// the filter row lets through.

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
#include "ui/ResultFilterModel.h"
#include "ui/ShowMessage.h"
#include "ui/VolumeCheckText.h"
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
  // 恢复所选 restores the selected rows instead of the ticked ones.
  const int count = recoverOnly ? static_cast<int>(recoverOnly->size()) : items->CheckedCount();
  // Rows exist only after a scan, and a recovery always reads the volume that
  // scan read, whatever drive is selected now.
  if (count == 0 || diskInfoVolume.path.empty()) {
    ShowMessage(QStringLiteral("请勾选需要恢复的文件!"));
    return;
  }
  // The record locations point into the volume as it was scanned: another
  // one now at that path (a saved scan's volume, an image replaced) would
  // give other files' bytes.
  if (diskInfoIdentity) {
    const VolumeCheck check = CheckSameVolume(diskInfoVolume, *diskInfoIdentity);
    if (check.match != VolumeMatch::Same) {
      // Nothing restored: ...
      ShowMessage(QStringLiteral("没有恢复任何文件。") +
                  VolumeCheckMessage(check, *diskInfoIdentity));
      return;
    }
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
  StartRecoverWorker(this, diskInfoVolume, count, diskInfo, std::move(held), recoverOnly);
}

void TMainForm::btn2Click() {
  RowSearch search(edt1->text());
  if (search.IsEmpty()) return;
  ResultListModel* items = lv1->Items();
  items->Publish();
  const ResultFilterModel* shown = lv1->Filter();
  const int count = shown->ShownCount();
  if (searchCurrent_ && edt1->text() == lastSearch_ && count > 0) {
    // Again: the next match after the focused row, round to the first.
    const int from = std::max(-1, lv1->currentIndex().row());
    for (int k = 1; k <= count; ++k) {
      const int row = shown->SourceRow((from + k) % count);
      if (!search.Matches(SubItemTextsOf(items->Row(row)))) continue;
      lv1->setCurrentIndex(shown->index(shown->ShownRow(row), 0));
      lv1->ScrollToRow(row);
      return;
    }
  }
  // Every match among the rows shown is ticked; the first is focused,
  // selected (rows selected before stay so) and scrolled to.
  std::vector<int> matches;
  for (int r = 0; r < count; ++r) {
    const int row = shown->SourceRow(r);
    if (search.Matches(SubItemTextsOf(items->Row(row)))) matches.push_back(row);
  }
  lastSearch_ = edt1->text();
  searchCurrent_ = !matches.empty();
  if (matches.empty()) {
    ShowMessage(QStringLiteral("没有找到匹配的文件。"));  // no matching file found
    return;
  }
  items->SetCheckedRows(matches, true);
  lv1->FocusRow(matches.front());
  lv1->SelectRow(matches.front());
  lv1->ScrollToRow(matches.front());
}

void TMainForm::chk1Click() {
  // The rows shown: rows a filter hides keep their marks.
  ResultFilterModel* shown = lv1->Filter();
  if (shown->Filter().IsEmpty()) {
    lv1->Items()->SetAllChecked(chk1->isChecked());
    return;
  }
  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(shown->ShownCount()));
  for (int r = 0; r < shown->ShownCount(); ++r) rows.push_back(shown->SourceRow(r));
  lv1->Items()->SetCheckedRows(rows, chk1->isChecked());
}

void TMainForm::lv1ColumnClick(int column) {
  // The first click sorts upward, as the design compares; the next click on
  // the same header downward, and so on.
  sortedDescending_ = column == sortedColumn_ && !sortedDescending_;
  sortedColumn_ = column;
  SortColumn = column;
  const bool down = sortedDescending_;
  lv1->Items()->SortRows([this, down](const TResultRow& a, const TResultRow& b) {
    return down ? lv1Compare(b, a) : lv1Compare(a, b);
  });
  lv1->header()->setSortIndicatorShown(true);
  lv1->header()->setSortIndicator(column, down ? Qt::DescendingOrder : Qt::AscendingOrder);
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

void TMainForm::dirlstDLBChange() {
  edtPath->setText(dirlstDLB->currentDirectory());
  // The start of the path stays in view; all of it is in the tooltip.
  edtPath->setCursorPosition(0);
  edtPath->setToolTip(edtPath->text());
}

}  // namespace tovrin

/*
 * Holds every result row in rows_, with a check flag per row in checked_ at the same position, but
 * reports only the first shown_ rows to views. Appended rows reach views through Publish, which a
 * single-shot timer triggers for single rows and AppendRows calls at once. Sorting permutes rows
 * and flags together and then remaps persistent indexes so selection and focus follow their rows.
 * ResultListView shows this model through a ResultFilterModel and turns the view's rows back into
 * list positions.
 */
#include "ui/ResultListModel.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <array>
#include <numeric>

#include "scan/RowTexts.h"
#include "ui/ResultFilterModel.h"

namespace tovrin {

namespace {

// One entry per column; text returns a reference into the row, so showing a cell copies no string.
struct ColumnInfo {
  const char* header;  // UTF-8
  int width;
  Qt::Alignment alignment;
  const QString& (*text)(const TResultRow& row);  // the row's text shown in the column
};

// Turns a pointer to a QString member into a plain function that fits ColumnInfo::text, so member
// columns and computed ones (StateText, FolderText) share one table.
template <QString TResultRow::*member>
const QString& Member(const TResultRow& row) {
  return row.*member;
}

// Indexed by the Column enum, so entries must keep its order: kColumns[kExt] must be the extension
// entry.
const std::array<ColumnInfo, ResultListModel::kColumnCount> kColumns{{
    // Sized so that every column fits the list at the window's designed
    // width; the last one takes what a wider window gives.
    {"N", 23, Qt::AlignLeft, &Member<&TResultRow::caption>},
    {"文件名称", 180, Qt::AlignHCenter, &Member<&TResultRow::name>},
    {"类型", 52, Qt::AlignHCenter, &Member<&TResultRow::ext>},
    {"大小", 64, Qt::AlignHCenter, &Member<&TResultRow::size>},
    {"创建时间", 145, Qt::AlignHCenter, &Member<&TResultRow::created>},
    {"修改时间", 145, Qt::AlignHCenter, &Member<&TResultRow::modified>},
    {"状态", 80, Qt::AlignHCenter, &StateText},
    {"原路径", 76, Qt::AlignLeft, &FolderText},
}};

// Guards every lookup into kColumns; the static getters answer an empty or default value instead
// of reading past the array.
bool ValidColumn(int column) { return column >= 0 && column < ResultListModel::kColumnCount; }

// Row() returns a reference, so an invalid position needs an object with static storage to refer
// to.
const TResultRow kNoRow{};

}  // namespace

QString ResultListModel::HeaderText(int column) {
  return ValidColumn(column) ? QString::fromUtf8(kColumns[column].header) : QString();
}

int ResultListModel::ColumnWidth(int column) {
  return ValidColumn(column) ? kColumns[column].width : 0;
}

Qt::Alignment ResultListModel::ColumnAlignment(int column) {
  return ValidColumn(column) ? kColumns[column].alignment : Qt::AlignLeft;
}

const QString& ResultListModel::CellText(const TResultRow& row, int column) {
  // The return type is a reference, so an empty answer needs an object that outlives the call; a
  // temporary would dangle.
  static const QString kNone;
  return ValidColumn(column) ? kColumns[column].text(row) : kNone;
}

QString ResultListModel::HolderTip(const TResultRow& row) {
  // "Now held by: <path>"
  if (row.nowIn.isEmpty()) return {};
  return QStringLiteral("现由此文件占用：") + row.nowIn;
}

QString ResultListModel::StateTip(const TResultRow& row) {
  // The newline goes in only when both parts are non-empty: an empty reason with a known holder
  // gives just the holder line.
  QString tip = UnreadableStateTip(row);
  const QString holder = HolderTip(row);
  if (!tip.isEmpty() && !holder.isEmpty()) tip += u'\n';
  return tip + holder;
}

ResultListModel::ResultListModel(QObject* parent) : QAbstractTableModel(parent) {
  // The first AppendRow starts the timer; rows appended within the next 50 ms join the same
  // insertion.
  publishTimer_.setSingleShot(true);
  publishTimer_.setInterval(kPublishDelayMs);
  connect(&publishTimer_, &QTimer::timeout, this, &ResultListModel::Publish);
}

int ResultListModel::rowCount(const QModelIndex& parent) const {
  // shown_, not RowCount: views must see only rows already announced through beginInsertRows.
  return parent.isValid() ? 0 : shown_;
}

int ResultListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
  // Shown rather than Valid: an appended row the view has not been told of must not answer yet.
  if (!index.isValid() || !Shown(index.row()) || !ValidColumn(index.column())) return {};
  switch (role) {
    case Qt::DisplayRole:
      return Text(index.row(), index.column());
    case Qt::CheckStateRole:
      if (index.column() == kLocation) return IsChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(ColumnAlignment(index.column()) | Qt::AlignVCenter);
    case Qt::ToolTipRole:
      if (index.column() == kState) return StateTip(rows_[index.row()]);
      // The full folder text as tooltip keeps it readable when the view elides the column on the
      // right.
      if (index.column() == kFolder && !FolderText(rows_[index.row()]).isEmpty())
        return FolderText(rows_[index.row()]);
      return {};
    default:
      return {};
  }
}

bool ResultListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only the location column's check box is writable; any value other than Qt::Checked, partial
  // included, unticks.
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != kLocation ||
      !Shown(index.row()))
    return false;
  SetChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // No ItemIsEditable: the check box is the only way a view changes data.
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == kLocation) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || !ValidColumn(section)) return {};
  if (role == Qt::DisplayRole) return HeaderText(section);
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(ColumnAlignment(section) | Qt::AlignVCenter);
  return {};
}

void ResultListModel::AppendRow(TResultRow row) {
  // The row is at once visible to Valid-based calls (IsChecked, Caption), but not to views until
  // Publish.
  rows_.push_back(std::move(row));
  checked_.push_back(0);
  // A view told of each row on its own re-lays itself out per row; one
  // insertion for all rows of the last moments keeps a fast scan fast.
  if (!publishTimer_.isActive()) publishTimer_.start();
}

void ResultListModel::AppendRows(std::vector<TResultRow>&& rows) {
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  // Resizing keeps checked_ as long as rows_, with the new rows unticked.
  checked_.resize(rows_.size(), 0);
  rows.clear();
  // Publishing now also announces any single rows still waiting for the timer.
  Publish();
}

void ResultListModel::Publish() {
  publishTimer_.stop();
  // Announces rows shown_..RowCount()-1 in one insertion: with shown_ 100 and 350 rows, rows 100
  // to 349.
  if (shown_ == RowCount()) return;
  beginInsertRows(QModelIndex(), shown_, RowCount() - 1);
  shown_ = RowCount();
  endInsertRows();
}

void ResultListModel::Clear() {
  publishTimer_.stop();
  beginResetModel();
  rows_.clear();
  // Releases the capacity too, which for hundreds of thousands of rows is large.
  rows_.shrink_to_fit();
  checked_.clear();
  checked_.shrink_to_fit();
  checkedCount_ = 0;
  shown_ = 0;
  endResetModel();
}

void ResultListModel::ApplyRowDetails(std::vector<TRowDetails>&& details) {
  auto byRecord = [](const TRowDetails& a, const TRowDetails& b) { return a.record < b.record; };
  // Sorted by record so lower_bound can find any row's details when the orders disagree.
  if (!std::is_sorted(details.begin(), details.end(), byRecord))
    std::sort(details.begin(), details.end(), byRecord);
  // The walk gives them in the order it gave the rows: unless the list was
  // sorted meanwhile, each row's details are the next ones.
  auto next = details.begin();
  for (TResultRow& row : rows_) {
    // Fast path: when the list order matches the details, next already points at this row's entry
    // and no search runs; a row with no entry gets nothing.
    if (next == details.end() || next->record != row.record) {
      next =
          std::lower_bound(details.begin(), details.end(), row.record,
                           [](const TRowDetails& d, uint64_t record) { return d.record < record; });
    }
    if (next != details.end() && next->record == row.record) ApplyDetails(row, *next++);
  }
  details.clear();
  // One signal for all shown rows; rows not yet published get their details silently and show them
  // when announced.
  if (shown_ > 0) emit dataChanged(index(0, 0), index(shown_ - 1, kColumnCount - 1));
}

bool ResultListModel::IsChecked(int row) const { return Valid(row) && checked_[row] != 0; }

void ResultListModel::SetChecked(int row, bool checked) {
  // An unchanged value returns early, so checkedCount_ only moves on real changes.
  if (!Valid(row) || (checked_[row] != 0) == checked) return;
  checked_[row] = checked ? 1 : 0;
  checkedCount_ += checked ? 1 : -1;
  // Unpublished rows are counted but not signalled, since views do not know them.
  if (!Shown(row)) return;
  const QModelIndex at = index(row, kLocation);
  emit dataChanged(at, at, {Qt::CheckStateRole});
}

void ResultListModel::SetAllChecked(bool checked) {
  if (rows_.empty()) return;
  std::fill(checked_.begin(), checked_.end(), checked ? 1 : 0);
  // The count covers all rows, including those the view has not been told of.
  checkedCount_ = checked ? RowCount() : 0;
  if (shown_ > 0)
    emit dataChanged(index(0, kLocation), index(shown_ - 1, kLocation), {Qt::CheckStateRole});
}

void ResultListModel::SetCheckedRows(std::span<const int> rows, bool checked) {
  // first starts past the shown rows and last below zero, so if no shown row changes, first > last
  // and nothing is emitted. With rows {5, 9, 20} and shown_ 15, positions 5..9 are signalled and
  // 20 is only counted.
  int first = shown_, last = -1;
  for (int row : rows) {
    if (!Valid(row) || (checked_[row] != 0) == checked) continue;
    checked_[row] = checked ? 1 : 0;
    checkedCount_ += checked ? 1 : -1;
    if (!Shown(row)) continue;
    first = std::min(first, row);
    last = std::max(last, row);
  }
  if (first == last) {
    emit dataChanged(index(first, kLocation), index(first, kLocation), {Qt::CheckStateRole});
  } else if (first < last) {
    emit dataChanged(index(first, kLocation), index(last, kLocation), {Qt::CheckStateRole});
  }
}

QString ResultListModel::Caption(int row) const {
  return Valid(row) ? rows_[row].caption : QString();
}

QString ResultListModel::SubItem(int row, int subItem) const {
  // Sub-item k is column k + 1; a negative one is refused, one past the end gives empty through
  // CellText.
  return subItem >= 0 ? Text(row, subItem + 1) : QString();
}

QString ResultListModel::Text(int row, int column) const {
  return Valid(row) ? CellText(rows_[row], column) : QString();
}

const TResultRow& ResultListModel::Row(int row) const { return Valid(row) ? rows_[row] : kNoRow; }

void ResultListModel::SortRows(const RowCompare& compare) {
  // Publishing first lets the layout change and the remapping cover every row.
  Publish();
  if (rows_.size() < 2 || !compare) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

  std::vector<int> order(rows_.size());  // order[new position] = old position
  std::iota(order.begin(), order.end(), 0);
  // Sorting positions, not rows, leaves the rows in place until one final move each; stable, so
  // equal rows keep their previous order.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compare(rows_[a], rows_[b]) < 0; });

  decltype(rows_) rows;
  std::vector<char> checked;
  rows.reserve(rows_.size());
  checked.reserve(checked_.size());
  std::vector<int> newPosition(order.size());
  for (size_t to = 0; to < order.size(); ++to) {
    rows.push_back(std::move(rows_[order[to]]));
    checked.push_back(checked_[order[to]]);
    // The inverse of order: order {2, 0, 1} gives newPosition {1, 2, 0}, so old row 0 now sits at
    // 1.
    newPosition[order[to]] = static_cast<int>(to);
  }
  rows_ = std::move(rows);
  checked_ = std::move(checked);

  // Every persistent index on this model, the view's selection and focus included, moves with its
  // row; one on a position outside the list becomes invalid.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& old : before)
    after.push_back(old.isValid() && Valid(old.row()) ? index(newPosition[old.row()], old.column())
                                                      : QModelIndex());
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

ResultListView::ResultListView(QWidget* parent)
    : QTableView(parent),
      items_(new ResultListModel(this)),
      filter_(new ResultFilterModel(items_, this)) {
  // The view's model is the filter, so every view row must be mapped through filter_ before it
  // means a list position.
  setModel(filter_);
  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setSortingEnabled(false);
  setTextElideMode(Qt::ElideRight);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QHeaderView* h = horizontalHeader();
  h->setStretchLastSection(true);
  h->setSectionsMovable(false);
  h->setSectionsClickable(true);
  h->setSortIndicatorShown(false);
  h->setHighlightSections(false);
  h->setMinimumSectionSize(1);
  for (int c = 0; c < ResultListModel::kColumnCount; ++c)
    h->resizeSection(c, ResultListModel::ColumnWidth(c));
  FitRowHeight();
}

void ResultListView::FitRowHeight() {
  verticalHeader()->setMinimumSectionSize(1);
  // Row height is font height plus 4 pixels, e.g. 20 for a 16-pixel font; the minimum of 1 keeps
  // the style's minimum from overriding it.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

void ResultListView::changeEvent(QEvent* event) {
  // Refits on a font change so rows keep matching the new text height.
  if (event->type() == QEvent::FontChange) FitRowHeight();
  QTableView::changeEvent(event);
}

QModelIndex ResultListView::ShownIndex(int row) {
  // Publishing first makes a just-appended row mappable; mapFromSource gives an invalid index for
  // a row the filter hides.
  items_->Publish();
  return filter_->mapFromSource(items_->index(row, 0));
}

// No current index gives row -1, which SourceRow maps to -1.
int ResultListView::CurrentRow() const { return filter_->SourceRow(currentIndex().row()); }

std::vector<int> ResultListView::SelectedRows() const {
  std::vector<int> rows;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    for (int r = range.top(); r <= range.bottom(); ++r) {
      const int row = filter_->SourceRow(r);
      if (row >= 0) rows.push_back(row);
    }
  }
  // Selection ranges can overlap and come in any order; sorting and removing duplicates gives each
  // position once, in list order.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void ResultListView::ToggleSelectedChecks() {
  const std::vector<int> rows = SelectedRows();
  // With nothing selected all_of is true and the call below receives no rows, so nothing changes.
  const bool allTicked =
      std::all_of(rows.begin(), rows.end(), [this](int r) { return items_->IsChecked(r); });
  items_->SetCheckedRows(rows, !allTicked);
}

void ResultListView::keyPressEvent(QKeyEvent* event) {
  // Space acts on every selected row, not only on the focused one.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    ToggleSelectedChecks();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void ResultListView::SelectRow(int row) {
  const QModelIndex at = ShownIndex(row);
  if (at.isValid())
    selectionModel()->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ResultListView::FocusRow(int row) {
  const QModelIndex at = ShownIndex(row);
  // NoUpdate moves focus without touching the selection.
  if (at.isValid()) selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
}

void ResultListView::ScrollToRow(int row) {
  const QModelIndex at = ShownIndex(row);
  if (at.isValid()) scrollTo(at, QAbstractItemView::EnsureVisible);
}

}  // namespace tovrin

/*
 * Shows only the rows of a ResultListModel that pass filter_, as a flat proxy built on two maps.
 * rows_ maps each shown row to its list row, and shownOf_ maps each list row to its shown row or
 * -1. Rebuild recomputes both; Refilter and OnLayoutChanged wrap it in layout signals and move
 * persistent indexes, while OnRowsInserted only appends. Every pass over rows must start with
 * BeginPass, which clears the per-extension and per-folder verdict caches and recomputes the date
 * bounds that Accepts uses. shownCountChanged is emitted after each rebuild or insertion.
 */
#include "ui/ResultFilterModel.h"

namespace tovrin {

ResultFilterModel::ResultFilterModel(ResultListModel* source, QObject* parent)
    : QAbstractProxyModel(parent), items_(source) {
  setSourceModel(source);
  connect(source, &QAbstractItemModel::rowsInserted, this, &ResultFilterModel::OnRowsInserted);
  connect(source, &QAbstractItemModel::dataChanged, this, &ResultFilterModel::OnDataChanged);
  connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this,
          &ResultFilterModel::OnLayoutAboutToBeChanged);
  connect(source, &QAbstractItemModel::layoutChanged, this, &ResultFilterModel::OnLayoutChanged);
  // The source's reset is bracketed: beginResetModel runs before the source changes, and the maps
  // are rebuilt before endResetModel so views never read stale rows.
  connect(source, &QAbstractItemModel::modelAboutToBeReset, this,
          &ResultFilterModel::beginResetModel);
  connect(source, &QAbstractItemModel::modelReset, this, [this] {
    Rebuild();
    endResetModel();
    emit shownCountChanged();
  });
  // The first build, so rows already in the list show before any signal arrives.
  Rebuild();
}

int ResultFilterModel::SourceRow(int row) const {
  // Returns -1 for any row outside the shown range, and callers treat that as "no row".
  return row >= 0 && row < ShownCount() ? rows_[static_cast<size_t>(row)] : -1;
}

int ResultFilterModel::ShownRow(int sourceRow) const {
  return sourceRow >= 0 && static_cast<size_t>(sourceRow) < shownOf_.size()
             ? shownOf_[static_cast<size_t>(sourceRow)]
             : -1;
}

void ResultFilterModel::BeginPass() {
  // The caches hold verdicts for one filter only, so they are cleared at each pass and a changed
  // filter never reuses old answers.
  typeOk_.clear();
  folderOk_.clear();
  bounds_ = ModifiedBounds(filter_);
}

bool ResultFilterModel::Accepts(const TResultRow& row) {
  if (filter_.type != TypeGroup::All) {
    // Caching per extension means TypeGroupOfExtension runs once for each distinct extension in a
    // pass.
    auto found = typeOk_.constFind(row.ext.constData());
    if (found == typeOk_.constEnd())
      found = typeOk_.insert(row.ext.constData(), TypeGroupOfExtension(row.ext) == filter_.type);
    if (!*found) return false;
  }
  if (filter_.minBytes && row.bytes < *filter_.minBytes) return false;
  if (filter_.maxBytes && row.bytes > *filter_.maxBytes) return false;
  if (filter_.modifiedFrom || filter_.modifiedTo) {
    // Whenever either date bound is set, rows with no recorded time (0) fail. The interval is
    // half-open: a time equal to bounds_.end is excluded, while bounds_.first is included.
    if (row.modifiedTime == 0 || row.modifiedTime < bounds_.first ||
        row.modifiedTime >= bounds_.end)
      return false;
  }
  if (filter_.wholeOnly && StateOf(row) != RowState::Intact) return false;
  if (filter_.folder) {
    auto found = folderOk_.constFind(row.folder.constData());
    if (found == folderOk_.constEnd()) {
      found = folderOk_.insert(row.folder.constData(),
                               row.detailed && FolderWithin(row.folder, *filter_.folder));
    }
    // The cached verdict is shared by every row of a folder, so a row without details must still
    // be rejected even when a detailed row cached true.
    if (!*found || !row.detailed) return false;
  }
  return true;
}

void ResultFilterModel::Rebuild() {
  BeginPass();
  const int count = items_->rowCount();
  rows_.clear();
  shownOf_.assign(static_cast<size_t>(count), -1);
  // An empty filter skips Accepts entirely and keeps every row in list order.
  const bool all = filter_.IsEmpty();
  if (all) rows_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!all && !Accepts(items_->Row(i))) continue;
    shownOf_[static_cast<size_t>(i)] = static_cast<int>(rows_.size());
    rows_.push_back(i);
  }
}

void ResultFilterModel::SetFilter(const RowFilter& filter) {
  // An unchanged filter returns early and spares the views a layout change.
  if (filter == filter_) return;
  filter_ = filter;
  Refilter();
}

void ResultFilterModel::Refilter() {
  // Rows move and go: the view's indexes follow the list rows they stand on.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<int> sourceRows;
  sourceRows.reserve(static_cast<size_t>(before.size()));
  // The list row under each persistent index is noted before Rebuild, then mapped to its new shown
  // row afterwards. For example, a selection on shown row 5 that stands on list row 12 moves to
  // shownOf_[12], or becomes invalid if row 12 is now hidden.
  for (const QModelIndex& i : before) sourceRows.push_back(i.isValid() ? SourceRow(i.row()) : -1);
  Rebuild();
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype k = 0; k < before.size(); ++k) {
    const int shown = ShownRow(sourceRows[static_cast<size_t>(k)]);
    after.push_back(shown < 0 ? QModelIndex() : index(shown, before[k].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  emit shownCountChanged();
}

void ResultFilterModel::OnRowsInserted(const QModelIndex& parent, int first, int last) {
  if (parent.isValid()) return;
  // The list only ever grows at its end.
  shownOf_.resize(static_cast<size_t>(items_->rowCount()), -1);
  std::vector<int> accepted;
  const bool all = filter_.IsEmpty();
  for (int i = first; i <= last; ++i)
    if (all || Accepts(items_->Row(i))) accepted.push_back(i);
  if (accepted.empty()) {
    emit shownCountChanged();
    return;
  }
  // Accepted rows go after all shown rows because new list rows come last. For example, with 10
  // rows shown and 3 accepted, shown rows 10 to 12 are inserted.
  const int at = ShownCount();
  beginInsertRows(QModelIndex(), at, at + static_cast<int>(accepted.size()) - 1);
  for (int i : accepted) {
    shownOf_[static_cast<size_t>(i)] = static_cast<int>(rows_.size());
    rows_.push_back(i);
  }
  endInsertRows();
  emit shownCountChanged();
}

void ResultFilterModel::OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                      const QList<int>& roles) {
  // Check-mark changes alone cannot change what passes. Any other change, when the filter depends
  // on states or folders, triggers a full refilter.
  const bool marksOnly = roles.size() == 1 && roles.first() == Qt::CheckStateRole;
  if (!marksOnly && filter_.NeedsDetails()) {
    // States and folders came in: rows may pass or fail now.
    Refilter();
    return;
  }
  // With nothing shown there is nothing to report, and ShownCount() - 1 would be -1.
  if (rows_.empty()) return;
  if (topLeft.row() == bottomRight.row()) {
    const int shown = ShownRow(topLeft.row());
    if (shown >= 0)
      emit dataChanged(index(shown, topLeft.column()), index(shown, bottomRight.column()), roles);
    return;
  }
  // A range of list rows can map to scattered shown rows, so the whole shown span is reported.
  emit dataChanged(index(0, topLeft.column()), index(ShownCount() - 1, bottomRight.column()),
                   roles);
}

void ResultFilterModel::OnLayoutAboutToBeChanged() {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Source indexes are kept as persistent indexes so they follow the list's reordering.
  // OnLayoutChanged maps them back, which relies on the two layout signals arriving in pairs.
  layoutProxy_ = persistentIndexList();
  layoutSource_.clear();
  layoutSource_.reserve(static_cast<size_t>(layoutProxy_.size()));
  for (const QModelIndex& i : layoutProxy_) layoutSource_.emplace_back(mapToSource(i));
}

void ResultFilterModel::OnLayoutChanged() {
  // The list was sorted: the same rows pass, in the list's new order.
  Rebuild();
  QModelIndexList after;
  after.reserve(layoutProxy_.size());
  for (const QPersistentModelIndex& source : layoutSource_) after.push_back(mapFromSource(source));
  changePersistentIndexList(layoutProxy_, after);
  layoutProxy_.clear();
  layoutSource_.clear();
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QModelIndex ResultFilterModel::mapToSource(const QModelIndex& proxyIndex) const {
  if (!proxyIndex.isValid()) return {};
  const int row = SourceRow(proxyIndex.row());
  return row < 0 ? QModelIndex() : items_->index(row, proxyIndex.column());
}

QModelIndex ResultFilterModel::mapFromSource(const QModelIndex& sourceIndex) const {
  if (!sourceIndex.isValid()) return {};
  const int row = ShownRow(sourceIndex.row());
  return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

QModelIndex ResultFilterModel::index(int row, int column, const QModelIndex& parent) const {
  // Rows and columns are checked against the shown count, so stale or out-of-range requests get an
  // invalid index. A valid parent always yields none, because the model is flat.
  if (parent.isValid() || row < 0 || row >= ShownCount() || column < 0 || column >= columnCount())
    return {};
  return createIndex(row, column);
}

QModelIndex ResultFilterModel::parent(const QModelIndex&) const { return {}; }

int ResultFilterModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ShownCount();
}

int ResultFilterModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : items_->columnCount();
}

}  // namespace tovrin

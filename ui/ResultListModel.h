#pragma once

// The result list lv1: a table model over plain rows with a check mark per
// row, and the view that shows it. Built for hundreds of thousands of rows:
// rows arriving one at a time are shown to the view in batches, the checked
// count is kept as it changes, and sorting moves values, never widgets.
//
// Every operation by position (RowCount, IsChecked, Caption, ...) sees all
// rows at once, including rows the view is still to be told about.

#include <QAbstractTableModel>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <span>
#include <vector>

#include "scan/HugePages.h"
#include "scan/ResultRow.h"

namespace tovrin {

class ResultListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The design's six columns, then how much of the file is its own and the
  // folder it was in, known once the scan's walk has ended.
  enum Column { kLocation, kName, kExt, kSize, kCreated, kModified, kState, kFolder, kColumnCount };
  static QString HeaderText(int column);
  static int ColumnWidth(int column);
  static Qt::Alignment ColumnAlignment(int column);
  // The row's text in a column: column 0 the caption, column k sub-item k - 1;
  // empty outside the columns.
  static const QString& CellText(const TResultRow& row, int column);
  // The state column's tooltip: the file that holds the row's lost clusters
  // now; empty when none is known.
  static QString HolderTip(const TResultRow& row);
  // The whole tooltip of the state column: why an unreadable file cannot be
  // read, then the holder.
  static QString StateTip(const TResultRow& row);

  explicit ResultListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // Rows are appended unchecked, after the rows already there. Single rows
  // reach the view within kPublishDelayMs, together with the rows appended
  // meanwhile; a batch reaches it at once.
  void AppendRow(TResultRow row);
  void AppendRows(std::vector<TResultRow>&& rows);
  // Tells the view about every row appended so far.
  void Publish();
  void Clear();
  // Fills in each row's details by its record number, wherever sorting has
  // put the row, and tells the view.
  void ApplyRowDetails(std::vector<TRowDetails>&& details);
  static constexpr int kPublishDelayMs = 50;

  int RowCount() const { return static_cast<int>(rows_.size()); }
  // Positions outside the list read as unchecked / empty and are ignored by the setters.
  bool IsChecked(int row) const;
  void SetChecked(int row, bool checked);
  void SetAllChecked(bool checked);
  // The same for the rows at these positions, told to the view at once.
  void SetCheckedRows(std::span<const int> rows, bool checked);
  int CheckedCount() const { return checkedCount_; }
  // The row's caption: its record location text.
  QString Caption(int row) const;
  // Sub-items 0..6: name, extension, size, creation time, modification time,
  // state, folder.
  QString SubItem(int row, int subItem) const;
  // The text shown in a column: column 0 the caption, column k sub-item k - 1.
  QString Text(int row, int column) const;
  const TResultRow& Row(int row) const;

  // Negative, zero or positive as the first row sorts before, with or after the second.
  using RowCompare = std::function<int(const TResultRow&, const TResultRow&)>;
  // Stable sort; check marks travel with their rows, selection and focus too.
  void SortRows(const RowCompare& compare);

 private:
  bool Valid(int row) const { return row >= 0 && row < RowCount(); }
  bool Shown(int row) const { return row >= 0 && row < shown_; }

  // Hundreds of thousands of rows: huge pages, fewer first touches.
  std::vector<TResultRow, HugePageAllocator<TResultRow>> rows_;
  int shown_ = 0;  // rows the view knows about: the first shown_ of rows_
  QTimer publishTimer_;
  std::vector<char> checked_;
  int checkedCount_ = 0;
};

class ResultFilterModel;

// A table without row headers: one line per row, grid lines, whole-row
// selection of several rows, no editing. It shows the rows the filter lets
// through (Filter()); every position its operations take or give is a
// position of the list (Items()), hidden rows included.
class ResultListView : public QTableView {
  Q_OBJECT

 public:
  explicit ResultListView(QWidget* parent = nullptr);

  ResultListModel* Items() const { return items_; }
  ResultFilterModel* Filter() const { return filter_; }
  QHeaderView* header() const { return horizontalHeader(); }

  // Adds the row to the selection; rows selected before stay selected. A
  // row the filter hides cannot be selected, focused or scrolled to.
  void SelectRow(int row);
  // Makes the row the focused (current) one without changing the selection.
  void FocusRow(int row);
  // Scrolls so that the whole row is visible.
  void ScrollToRow(int row);
  // The focused row; -1 for none.
  int CurrentRow() const;
  // The selected rows, in list order.
  std::vector<int> SelectedRows() const;
  // Ticks every selected row, or unticks them all when all are ticked
  // already (the Space key).
  void ToggleSelectedChecks();

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FitRowHeight();
  // The row's index once the view knows every row appended so far; invalid
  // outside the list and for a hidden row.
  QModelIndex ShownIndex(int row);
  ResultListModel* items_;
  ResultFilterModel* filter_;
};

}  // namespace tovrin

#pragma once

// The result list lv1: a table model over plain rows with a check mark per
// row, and the view that shows it. Built for hundreds of thousands of rows:
// rows arrive in batches, the checked count is kept as it changes, and
// sorting moves values, never widgets.

#include <QAbstractTableModel>
#include <QTreeView>
#include <functional>
#include <vector>

#include "scan/ResultRow.h"

namespace tovrin {

class ResultListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kLocation, kName, kExt, kSize, kCreated, kModified, kColumnCount };
  static QString HeaderText(int column);
  static int ColumnWidth(int column);
  static Qt::Alignment ColumnAlignment(int column);

  explicit ResultListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // Rows are appended unchecked, after the rows already there.
  void AppendRow(TResultRow row);
  void AppendRows(std::vector<TResultRow>&& rows);
  void Clear();

  int RowCount() const { return static_cast<int>(rows_.size()); }
  // Positions outside the list read as unchecked / empty and are ignored by the setters.
  bool IsChecked(int row) const;
  void SetChecked(int row, bool checked);
  void SetAllChecked(bool checked);
  int CheckedCount() const { return checkedCount_; }
  // The row's caption: its record location text.
  QString Caption(int row) const;
  // Sub-items 0..4: name, extension, size, creation time, modification time.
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

  std::vector<TResultRow> rows_;
  std::vector<char> checked_;
  int checkedCount_ = 0;
};

class ResultListView : public QTreeView {
  Q_OBJECT

 public:
  explicit ResultListView(QWidget* parent = nullptr);

  ResultListModel* Items() const { return items_; }

  // Adds the row to the selection; rows selected before stay selected.
  void SelectRow(int row);
  // Makes the row the focused (current) one without changing the selection.
  void FocusRow(int row);
  // Scrolls so that the whole row is visible.
  void ScrollToRow(int row);

 private:
  ResultListModel* items_;
};

}  // namespace tovrin

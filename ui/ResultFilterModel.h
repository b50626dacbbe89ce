#pragma once

// The rows of the result list that the filter row lets through, in the
// list's order: a proxy over ResultListModel that the view shows. The
// positions the workers use (check marks, captions, row details) stay those
// of ResultListModel, which holds every row; only the view sees this one.
//
// Built for hundreds of thousands of rows: a filter change is one pass over
// the rows with cheap tests (type groups and folders looked up once per
// distinct string), rows appended by a scan are tested as they arrive, and
// sorting the list refilters it in its new order.

#include <QAbstractProxyModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <vector>

#include "ui/ResultListModel.h"
#include "ui/RowFilter.h"

namespace tovrin {

class ResultFilterModel : public QAbstractProxyModel {
  Q_OBJECT

 public:
  explicit ResultFilterModel(ResultListModel* source, QObject* parent = nullptr);

  ResultListModel* Items() const { return items_; }
  const RowFilter& Filter() const { return filter_; }
  // Applies a new filter; rows still shown keep their selection and focus.
  void SetFilter(const RowFilter& filter);
  // Rows shown now.
  int ShownCount() const { return static_cast<int>(rows_.size()); }
  // The list position of shown row `row`; -1 outside.
  int SourceRow(int row) const;
  // Where list position `sourceRow` is shown; -1 when it is hidden.
  int ShownRow(int sourceRow) const;
  // Whether the filter lets the row through.
  bool Accepts(const TResultRow& row);

  QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
  QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override {
    return items_->headerData(section, orientation, role);
  }

 signals:
  // The number of rows shown may have changed.
  void shownCountChanged();

 private:
  // Per pass: what the tests look up once per distinct string.
  void BeginPass();
  void Refilter();
  void Rebuild();
  void OnRowsInserted(const QModelIndex& parent, int first, int last);
  void OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles);
  void OnLayoutAboutToBeChanged();
  void OnLayoutChanged();

  ResultListModel* items_;
  RowFilter filter_;
  TimeBounds bounds_;
  std::vector<int> rows_;     // shown row -> list position
  std::vector<int> shownOf_;  // list position -> shown row, -1 hidden
  // Lookups of the pass, by the string's data (rows share their extension
  // and folder strings).
  QHash<const void*, bool> typeOk_;
  QHash<const void*, bool> folderOk_;
  // Across a sort of the list: the view's persistent indexes and the list
  // rows they stood on.
  QModelIndexList layoutProxy_;
  std::vector<QPersistentModelIndex> layoutSource_;
};

}  // namespace tovrin

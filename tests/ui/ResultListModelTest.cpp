/*
 * Tests the result list model on its own and behind its view: rows go into a store first, and
 * Publish or a batch append passes them to the view in single rowsInserted notifications. Check
 * marks, selection and the current row have to follow their rows through a stable sort. Details
 * applied later by record number fill the state and folder columns and the state tooltip.
 * Positions outside the list read as empty.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QSignalSpy>

#include "scan/RowTexts.h"
#include "ui/ResultListModel.h"

#include <algorithm>

namespace tovrin {
namespace {

TResultRow MakeRow(int i) {
  TResultRow r;
  // Hex of 0x4000 plus 1024 per row: for i = 3 that is 0x4C00, so arg gives "4c00", toUpper gives
  // "0X4C00" and the replace turns the prefix back into "0x4C00".
  r.caption = QString("0x%1").arg(0x4000 + i * 1024, 0, 16).toUpper().replace("0X", "0x");
  r.name = QString("file%1.txt").arg(i);
  r.ext = ".txt";
  // Sizes wrap at 977, so row 1000 shows "23 KB" and many rows share a size.
  r.size = QString("%1 KB").arg(i % 977);
  r.created = "2024/01/02 03:04:05";
  r.modified = "2024/01/02 03:04:06";
  // Records start at 16, so a row's record minus 16 is its position until the list is sorted.
  r.record = 16 + i;
  return r;
}

// A three-way comparison, as SortRows takes it: negative, zero or positive, so negating it
// reverses the order.
int CompareNames(const TResultRow& a, const TResultRow& b) { return a.name.compare(b.name); }

TEST(ResultListModel, TwoHundredThousandRowsStayQuick) {
  constexpr int kRows = 200000;
  constexpr int kBatch = 500;
  ResultListView view;
  view.resize(785, 500);
  view.show();
  // The model the view displays, so the selection and scrolling below act on the same rows that
  // get sorted.
  ResultListModel& m = *view.Items();
  QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);

  QElapsedTimer timer;
  timer.start();
  // Half the rows one at a time, the event loop running in between, as a
  // scan hands them over; the view hears of them a batch at a time.
  for (int i = 0; i < kRows / 2; ++i) {
    m.AppendRow(MakeRow(i));
    // Lets queued work run as it would while a scan feeds rows, without waiting for each row to
    // reach the view.
    if (i % 16 == 0) QApplication::processEvents();
  }
  EXPECT_EQ(m.RowCount(), kRows / 2);  // every row counts at once
  EXPECT_EQ(m.Caption(kRows / 2 - 1), MakeRow(kRows / 2 - 1).caption);
  m.Publish();
  // rowCount is what the view has been told, which can lag behind RowCount until Publish.
  EXPECT_EQ(m.rowCount(), kRows / 2);
  // 100000 single appends must reach the view in batches; one notification per row would fail
  // this.
  EXPECT_LT(inserted.count(), 1000);
  inserted.clear();
  // The other half in batches: one insertion each.
  for (int first = kRows / 2; first < kRows; first += kBatch) {
    std::vector<TResultRow> batch;
    batch.reserve(kBatch);
    for (int i = first; i < first + kBatch; ++i) batch.push_back(MakeRow(i));
    m.AppendRows(std::move(batch));
    QApplication::processEvents();
  }
  EXPECT_EQ(m.RowCount(), kRows);
  EXPECT_EQ(m.rowCount(), kRows);
  // Each AppendRows call is one insertion: 100000 / 500 = 200.
  EXPECT_EQ(inserted.count(), kRows / 2 / kBatch);

  m.SetAllChecked(true);
  EXPECT_EQ(m.CheckedCount(), kRows);
  // Before the sort, position i holds record 16 + i, so unchecking even positions leaves exactly
  // the odd records checked.
  for (int i = 0; i < kRows; i += 2) m.SetChecked(i, false);
  EXPECT_EQ(m.CheckedCount(), kRows / 2);

  // Selecting, focusing and scrolling to the last row before sorting makes the sort prove it moves
  // these along with the row.
  view.SelectRow(kRows - 1);
  view.FocusRow(kRows - 1);
  view.ScrollToRow(kRows - 1);
  // Descending by name: the last row comes first, and keeps its mark and selection.
  m.SortRows([](const TResultRow& a, const TResultRow& b) { return -CompareNames(a, b); });
  QApplication::processEvents();
  const qint64 elapsed = timer.elapsed();

  // Names compare as text, so "file99999" beats "file199999" at the fifth character, '9' against
  // '1'.
  EXPECT_EQ(m.Caption(0), MakeRow(99999).caption);  // "file99999" sorts highest
  // A step of 4099 samples about fifty positions across the sorted list instead of all 200000.
  for (int i = 0; i < kRows; i += 4099)
    EXPECT_EQ(m.IsChecked(i), m.Row(i).record % 2 == 1) << i;  // even rows were unchecked
  const QModelIndexList selected = view.selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  // The one selected row and the current row are both still record 16 + 199999.
  EXPECT_EQ(m.Row(selected[0].row()).record, 16u + kRows - 1);
  EXPECT_EQ(m.Row(view.currentIndex().row()).record, 16u + kRows - 1);
  EXPECT_EQ(m.CheckedCount(), kRows / 2);

  // Generous: sanitizer builds are several times slower than release builds.
  EXPECT_LT(elapsed, 30000) << "append, check and sort of " << kRows << " rows took " << elapsed
                            << " ms";
  // Stores the time in the test's XML report so runs can be compared.
  RecordProperty("elapsed_ms", static_cast<int>(elapsed));

  // Clear must reset the check count as well as the rows.
  m.Clear();
  EXPECT_EQ(m.RowCount(), 0);
  EXPECT_EQ(m.CheckedCount(), 0);
}

TEST(ResultListModel, DetailsArriveByRecordWhereverSortingPutTheRows) {
  ResultListModel m;
  std::vector<TResultRow> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(MakeRow(i));  // records 16 to 21
  m.AppendRows(std::move(rows));
  // Sorting first means positions no longer match records, so details can only land by record.
  m.SortRows([](const TResultRow& a, const TResultRow& b) { return -CompareNames(a, b); });
  // Created after the sort, so only the notifications from ApplyRowDetails are counted.
  QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

  // Percent is lost over clusters: 1 of 4 shows 25%, 1 of 1000 shows 1% and 999 of 1000 shows 99%,
  // so a partial never reads 0% or 100%. All lost shows overwritten, none lost or no clusters
  // shows intact, and an empty folder shows as "/".
  const struct {
    uint64_t record;
    uint64_t clusters, lost;
    const char* folder;
    const char* nowIn;
    const char* state;  // as shown
    const char* shownFolder;
  } cases[] = {
      {16, 0, 0, "", "", "完好", "/"},
      {17, 4, 1, "Documents/2024", "new.bin", "部分覆盖 25%", "Documents/2024"},
      {18, 3, 3, "$OrphanFiles", "", "已覆盖", "$OrphanFiles"},
      {19, 1000, 1, "a", "b/c.txt", "部分覆盖 1%", "a"},
      {21, 1000, 999, "a", "", "部分覆盖 99%", "a"},
  };
  std::vector<TRowDetails> details;
  for (const auto& c : cases)
    details.push_back(
        {c.record, c.clusters, c.lost, QString::fromUtf8(c.folder), QString::fromUtf8(c.nowIn)});
  // Reversed so the details arrive in an order unrelated to either the record or the row order.
  std::reverse(details.begin(), details.end());
  m.ApplyRowDetails(std::move(details));
  // The whole batch is announced in a single dataChanged.
  EXPECT_EQ(changed.count(), 1);

  auto positionOf = [&](uint64_t record) {
    for (int i = 0; i < m.RowCount(); ++i)
      if (m.Row(i).record == record) return i;
    return -1;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const int i = positionOf(c.record);
    EXPECT_EQ(m.Text(i, ResultListModel::kState), QString::fromUtf8(c.state));
    EXPECT_EQ(m.Text(i, ResultListModel::kFolder), QString::fromUtf8(c.shownFolder));
    // SubItem counts from the second column, so SubItem 5 is the state column.
    EXPECT_EQ(m.SubItem(i, 5), QString::fromUtf8(c.state));
    const QString tip = m.data(m.index(i, ResultListModel::kState), Qt::ToolTipRole).toString();
    // The tooltip names the file now holding the data only when nowIn is set; otherwise it is
    // empty.
    EXPECT_EQ(tip, *c.nowIn ? QStringLiteral("现由此文件占用：") + QString::fromUtf8(c.nowIn)
                            : QString());
  }
  // No details for record 20: nothing shown yet.
  EXPECT_EQ(m.Text(positionOf(20), ResultListModel::kState), QString());
  EXPECT_EQ(m.Text(positionOf(20), ResultListModel::kFolder), QString());
}

TEST(ResultListModel, AnUnreadableFileSaysWhyAndWhatElseInItsTooltip) {
  ResultListModel m;
  std::vector<TResultRow> rows;
  for (int i = 0; i < 4; ++i) rows.push_back(MakeRow(i));  // records 16 to 19
  m.AppendRows(std::move(rows));
  const auto detailsOf = [](uint64_t record, uint64_t clusters, uint64_t lost, uint64_t unreadable,
                            bool pastEnd, const char* nowIn) {
    TRowDetails d;
    d.record = record;
    d.clusters = clusters;
    d.lostClusters = lost;
    d.unreadableClusters = unreadable;
    d.unreadablePastEnd = pastEnd;
    d.nowIn = QString::fromUtf8(nowIn);
    return d;
  };
  // When a file has unreadable clusters, the state reads unreadable even if clusters were also
  // lost. The tooltip then gives the reason, the partial percentage and the current holder, one
  // per line.
  const struct {
    TRowDetails details;
    const char* state;
    const char* word;
    const char* tip;
  } cases[] = {
      {detailsOf(16, 5, 0, 2, true, ""), "无法读取", "unreadable", "镜像在此文件的数据之前结束"},
      // Both said: the unreadable part wins the column, the tooltip tells the rest.
      {detailsOf(17, 4, 1, 1, false, "x/y.bin"), "无法读取", "unreadable",
       "此文件的部分数据位于无法读取的扇区\n部分覆盖 25%\n现由此文件占用：x/y.bin"},
      {detailsOf(18, 4, 4, 0, false, "x/y.bin"), "已覆盖", "overwritten",
       "现由此文件占用：x/y.bin"},
      {detailsOf(19, 4, 0, 0, false, ""), "完好", "intact", ""},
  };
  std::vector<TRowDetails> details;
  for (const auto& c : cases) details.push_back(c.details);
  m.ApplyRowDetails(std::move(details));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.Text(i, ResultListModel::kState), QString::fromUtf8(cases[i].state));
    // StateWord gives the English word for the same state that the column shows.
    EXPECT_STREQ(StateWord(StateOf(m.Row(i))), cases[i].word);
    EXPECT_EQ(m.data(m.index(i, ResultListModel::kState), Qt::ToolTipRole).toString(),
              QString::fromUtf8(cases[i].tip));
  }
}

TEST(ResultListModel, SortIsStableAndCarriesCheckMarks) {
  ResultListModel m;
  const char* names[] = {"b", "a", "b", "a", "c"};
  std::vector<TResultRow> rows;
  for (int i = 0; i < 5; ++i) {
    TResultRow r = MakeRow(i);
    r.name = names[i];
    rows.push_back(r);
  }
  m.AppendRows(std::move(rows));
  m.SetChecked(2, true);  // the second "b"
  m.SortRows(CompareNames);
  // Stable ascending sort: both "a" rows keep their order (17, 19), then both "b" rows (16, 18),
  // then "c".
  const int expectedRecords[] = {17, 19, 16, 18, 20};  // equal names keep their order
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.Row(i).record, uint64_t(expectedRecords[i])) << i;
  // The check set on record 18 at position 2 has moved to position 3 with it.
  EXPECT_TRUE(m.IsChecked(3));
  EXPECT_EQ(m.CheckedCount(), 1);
}

TEST(ResultListModel, TextsCheckStateAndBounds) {
  ResultListModel m;
  m.AppendRow(MakeRow(1));
  EXPECT_EQ(m.RowCount(), 1);
  EXPECT_EQ(m.rowCount(), 0);  // the view hears of it a moment later
  m.Publish();
  EXPECT_EQ(m.rowCount(), 1);
  const TResultRow r = MakeRow(1);
  // The state and the folder are empty until the walk has ended.
  const QString expected[] = {r.caption, r.name, r.ext, r.size, r.created, r.modified, {}, {}};
  // Eight columns: caption, name, extension, size, created, modified, state and folder.
  for (int c = 0; c < ResultListModel::kColumnCount; ++c) {
    EXPECT_EQ(m.data(m.index(0, c)).toString(), expected[c]) << c;
    EXPECT_EQ(m.Text(0, c), expected[c]) << c;
    if (c > 0) {
      EXPECT_EQ(m.SubItem(0, c - 1), expected[c]) << c;
    }
    // Only the first column carries a check box, and no cell can be edited.
    EXPECT_EQ(bool(m.flags(m.index(0, c)) & Qt::ItemIsUserCheckable), c == 0) << c;
    EXPECT_FALSE(m.flags(m.index(0, c)) & Qt::ItemIsEditable) << c;
  }
  EXPECT_EQ(m.data(m.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_TRUE(m.setData(m.index(0, 0), Qt::Checked, Qt::CheckStateRole));  // a click on the box
  EXPECT_TRUE(m.IsChecked(0));
  EXPECT_EQ(m.CheckedCount(), 1);
  m.SetChecked(0, true);  // no double count
  EXPECT_EQ(m.CheckedCount(), 1);
  // A check change on any column but the first is refused.
  EXPECT_FALSE(m.setData(m.index(0, 1), Qt::Unchecked, Qt::CheckStateRole));

  // Positions outside the list read as empty and change nothing.
  for (int bad : {-1, 1, 1 << 30}) {
    EXPECT_FALSE(m.IsChecked(bad));
    EXPECT_TRUE(m.Caption(bad).isEmpty());
    EXPECT_TRUE(m.SubItem(bad, 0).isEmpty());
    // Out of range, Row returns an empty row with record 0.
    EXPECT_EQ(m.Row(bad).record, 0u);
    m.SetChecked(bad, true);
  }
  // SubItem 5 is the state, still empty without details; -1 is out of range.
  EXPECT_TRUE(m.SubItem(0, 5).isEmpty());
  EXPECT_TRUE(m.SubItem(0, -1).isEmpty());
  EXPECT_EQ(m.CheckedCount(), 1);
}

}  // namespace
}  // namespace tovrin

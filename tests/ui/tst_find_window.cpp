// Finding a file among many and seeing it before it is restored, offscreen:
// the filter row, search, Space and the context menu, sorting both ways, the
// preview, opening images and saved scans, saving and exporting, and what
// the window says after a restore.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <memory>
#include <tuple>

#include "ntfs/uNTFS.h"
#include "scan/SavedScan.h"
#include "scan/ScanFlags.h"
#include "tests/support/Fixtures.h"
#include "ui/HexView.h"
#include "ui/PreviewPane.h"
#include "ui/ResultFilterModel.h"
#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"
#include "ui/uMain.h"

namespace tovrin {
namespace {

// Converts std::string fixture paths and names into QString.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// An NTFS time for a local day at noon.
uint64_t FileTimeOf(const QDate& day) {
  // QDateTime gives milliseconds since the Unix epoch; multiplying by 10000 gives 100-nanosecond
  // ticks, and the added constant moves the count to the NTFS epoch. For example, one millisecond
  // adds 10000 ticks.
  return static_cast<uint64_t>(QDateTime(day, QTime(12, 0)).toMSecsSinceEpoch()) * 10000 +
         116444736000000000ULL;
}

// Builds a result row as a scan would show it, with the state expressed only through clusters: of
// 4 clusters, Partial loses 1, Overwritten loses all 4, and the others lose none. Only Unknown
// rows are marked as not detailed.
TResultRow Row(const QString& location, const QString& name, int64_t bytes, const QDate& modified,
               RowState state, const QString& folder) {
  TResultRow row;
  row.caption = location;
  row.name = name;
  const qsizetype dot = name.lastIndexOf('.');
  // ext keeps the dot and the case, e.g. ".JPG"; a name without a dot, such as "Makefile", gets
  // none.
  row.ext = dot < 0 ? QString() : name.mid(dot);
  row.bytes = bytes;
  // Whole kilobytes rounded down, never below 1: 300 bytes shows "1 KB", 40 << 10 shows "40 KB",
  // and 90 << 20 shows "92160 KB".
  row.size = QString::number(std::max<int64_t>(bytes / 1024, 1)) + QStringLiteral(" KB");
  row.modified = modified.toString(Qt::ISODate);
  row.modifiedTime = FileTimeOf(modified);
  row.detailed = state != RowState::Unknown;
  row.clusters = 4;
  row.lostClusters = state == RowState::Partial ? 1 : state == RowState::Overwritten ? 4 : 0;
  row.folder = folder;
  return row;
}

// Takes the URLs the desktop would open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Local paths of the URLs handed over, in order.
  QStringList urls;

 public slots:
  // QDesktopServices::setUrlHandler invokes this slot by name, passing the URL to open.
  void open(const QUrl& url) { urls << url.toLocalFile(); }
};

// Fixture for the result list: it uses a window that is never shown, takes the result model and
// the filter model from its list, records messages, and answers every question yes.
class FindWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUiClosing is global, so a window closing in one test must not leave it set for the next.
    SetUiClosing(false);
    SetMessageSink([this](const QString& text) { messages_.push_back(text); });
    SetQuestionSink([](const QString&) { return true; });
    form_ = std::make_unique<TMainForm>();
    // Both pointers are owned by the window and are valid only while form_ lives; tests that build
    // a new window fetch items_ again.
    items_ = form_->lv1->Items();
    shown_ = form_->lv1->Filter();
  }
  void TearDown() override {
    // The window is destroyed first, while the sinks and globals it may still use are still set.
    form_.reset();
    ImageArguments.clear();
    SetMessageSink({});
    SetQuestionSink({});
    SetUiClosing(false);
    StopScan = false;
  }
  // Ten rows of every kind.
  void AddSampleRows() {
    const QDate d(2024, 3, 10);
    // The trailing comments give each row's index, which the expected lists below use; d is the
    // reference day.
    items_->AppendRows({
        Row("0x10", "photo.JPG", 2 << 20, d, RowState::Intact, "Pictures/2024"),           // 0
        Row("0x20", "report.docx", 40 << 10, d.addDays(-30), RowState::Partial, "文档"),   // 1
        Row("0x30", "song.mp3", 5 << 20, d.addDays(1), RowState::Intact, "Music"),         // 2
        Row("0x40", "clip.mkv", 700 << 20, d, RowState::Overwritten, "Videos"),            // 3
        Row("0x50", "backup.7z", 90 << 20, d.addDays(-400), RowState::Intact, "文档/旧"),  // 4
        Row("0x60", "notes.txt", 300, d, RowState::Intact, "文档"),                        // 5
        Row("0x70", "data.bin", 4096, d, RowState::Intact, ""),                            // 6
        Row("0x80", "IMG_0001.PNG", 800 << 10, d.addDays(2), RowState::Intact,
            "Pictures"),                                                            // 7
        Row("0x90", "Makefile", 1200, d, RowState::Intact, "src"),                  // 8
        Row("0xA0", "scan.pdf", 1 << 20, d.addDays(5), RowState::Partial, "文档"),  // 9
    });
  }
  std::vector<int> ShownRows() const {
    std::vector<int> rows;
    // Maps each shown position to its row in the unfiltered model, so expectations can name rows
    // by their index in AddSampleRows.
    for (int r = 0; r < shown_->ShownCount(); ++r) rows.push_back(shown_->SourceRow(r));
    return rows;
  }
  bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
  bool WaitForWorkers() {
    return WaitFor([] { return !IsScanning && RunningWorkerCount() == 0; });
  }
  // Scans a fixture from the window, as a user would.
  void Scan(const std::string& image) {
    // The returned item is made current, so the click below scans this image.
    QListWidgetItem* item = form_->AddDrive(Q(image));
    form_->lstDriveList->setCurrentItem(item);
    const size_t before = messages_.size();
    form_->btnScan->click();
    // A scan ends with a message. Waiting for a new message and for IsScanning to clear, and then
    // for the workers, leaves no background reading when the test goes on.
    ASSERT_TRUE(WaitFor([&] { return messages_.size() > before && !IsScanning; }));
    ASSERT_TRUE(WaitForWorkers());
  }
  int RowNamed(const QString& name) const {
    // Returns the first row with exactly that name, in model order, or -1; callers assert that the
    // row exists.
    for (int i = 0; i < items_->RowCount(); ++i)
      if (items_->Row(i).name == name) return i;
    return -1;
  }
  void SelectOnly(int row) {
    // Clears the selection first, so that exactly one row is selected and focused, which is what
    // the preview reacts to.
    form_->lv1->clearSelection();
    form_->lv1->SelectRow(row);
    form_->lv1->FocusRow(row);
  }

  std::unique_ptr<TMainForm> form_;
  ResultListModel* items_ = nullptr;
  ResultFilterModel* shown_ = nullptr;
  std::vector<QString> messages_;
};

TEST_F(FindWindowTest, EachFilterShowsTheRowsItMeansAndTheCountSaysSo) {
  AddSampleRows();
  form_->UpdateDelCount();
  // All ten rows are shown, so the count has no shown part.
  EXPECT_EQ(form_->lblDelCount->text(), QStringLiteral("已删除数量：10"));
  const QStringList groups{"全部", "图片", "文档", "音频", "视频", "压缩包", "其他"};
  ASSERT_EQ(form_->cbbType->count(), groups.size());
  for (int i = 0; i < groups.size(); ++i) EXPECT_EQ(form_->cbbType->itemText(i), groups[i]);

  // Each case sets one or more filters and lists the rows that must remain, in source order; all
  // filters are undone before the next case.
  const struct {
    const char* what;
    std::function<void(TMainForm&)> set;
    std::vector<int> rows;
  } cases[] = {
      {"pictures, whatever the case of the extension",
       [](TMainForm& f) { f.cbbType->setCurrentIndex(1); },
       {0, 7}},
      {"documents", [](TMainForm& f) { f.cbbType->setCurrentIndex(2); }, {1, 5, 9}},
      {"archives", [](TMainForm& f) { f.cbbType->setCurrentIndex(5); }, {4}},
      {"other: unknown and no extension",
       [](TMainForm& f) { f.cbbType->setCurrentIndex(6); },
       {6, 8}},
      {"at least 1 MB", [](TMainForm& f) { f.edtMinSize->setText("1M"); }, {0, 2, 3, 4, 9}},
      {"between 4 KB and 40 KB, a bare number in KB",
       [](TMainForm& f) {
         // A bare "4" is taken as KB, so the range is 4096 to 40960 bytes with both ends included:
         // row 6 (4096) and row 1 (40960) remain, while row 8 (1200) and row 7 (800 KB) do not.
         f.edtMinSize->setText("4");
         f.edtMaxSize->setText("40 KB");
       },
       {1, 6}},
      {"a size that is no size filters nothing",
       [](TMainForm& f) { f.edtMinSize->setText("ab"); },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"modified in a range of days, both ends in",
       [](TMainForm& f) {
         // The 10th and the 11th are both included: d gives rows 0, 3, 5, 6 and 8, and d plus one
         // day gives row 2; rows 7 (d+2) and 9 (d+5) fall past the end.
         f.chkDate->setChecked(true);
         f.dtpFrom->setDate(QDate(2024, 3, 10));
         f.dtpTo->setDate(QDate(2024, 3, 11));
       },
       {0, 2, 3, 5, 6, 8}},
      {"only what can be restored whole",
       [](TMainForm& f) { f.chkWhole->setChecked(true); },
       {0, 2, 4, 5, 6, 7, 8}},
      {"a folder and those below it",
       [](TMainForm& f) { f.ChooseFolder(QStringLiteral("文档")); },
       {1, 4, 5, 9}},
      {"the root folder alone is no prefix of others",
       [](TMainForm& f) { f.ChooseFolder(QStringLiteral("Pictures")); },
       {0, 7}},
      {"several at once",
       [](TMainForm& f) {
         // The documents are rows 1, 5 and 9; rows 1 and 9 are Partial, so only row 5 is whole.
         f.cbbType->setCurrentIndex(2);
         f.chkWhole->setChecked(true);
       },
       {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.set(*form_);
    // Source order is kept under every filter. For "at least 1 MB", row 9, at exactly 1 << 20
    // bytes, is kept, so the bound is inclusive.
    EXPECT_EQ(ShownRows(), c.rows);
    // Once any row is hidden, the label adds how many are shown, e.g. "（显示 3）" for the documents.
    const QString count = c.rows.size() == 10
                              ? QStringLiteral("已删除数量：10")
                              : QStringLiteral("已删除数量：10（显示 %1）").arg(c.rows.size());
    EXPECT_EQ(form_->lblDelCount->text(), count);
    // Back to every row.
    form_->cbbType->setCurrentIndex(0);
    form_->edtMinSize->clear();
    form_->edtMaxSize->clear();
    form_->chkDate->setChecked(false);
    form_->chkWhole->setChecked(false);
    // nullopt clears the folder choice. After all the resets every row must show again, or the
    // next case would start filtered.
    form_->ChooseFolder(std::nullopt);
    EXPECT_EQ(shown_->ShownCount(), 10);
  }
}

TEST_F(FindWindowTest, HiddenRowsKeepTheirPlaceTheirMarksAndTheSelection) {
  AddSampleRows();
  // Row 3 is a video, so the picture filter hides it.
  items_->SetChecked(3, true);  // a video, hidden below
  form_->lv1->SelectRow(0);
  form_->lv1->SelectRow(7);
  form_->lv1->FocusRow(7);
  form_->cbbType->setCurrentIndex(1);  // pictures
  // Selection and focus were set before filtering, and they must follow the files rather than the
  // positions.
  ASSERT_EQ(ShownRows(), (std::vector<int>{0, 7}));
  // The selection and the focus stay on the same files.
  EXPECT_EQ(form_->lv1->SelectedRows(), (std::vector<int>{0, 7}));
  EXPECT_EQ(form_->lv1->CurrentRow(), 7);

  // 全部选中 ticks the rows shown; the hidden tick stays.
  form_->chk1->click();
  EXPECT_TRUE(items_->IsChecked(0));
  EXPECT_TRUE(items_->IsChecked(7));
  EXPECT_TRUE(items_->IsChecked(3));
  EXPECT_EQ(items_->CheckedCount(), 3);
  // Unticking also touches only the shown rows: hidden row 3 keeps its tick, so the count is 1.
  form_->chk1->click();
  EXPECT_EQ(items_->CheckedCount(), 1);

  // Sorting while filtered keeps the filter and moves the marks with the rows.
  items_->SetChecked(7, true);
  // Emitting the header signal sorts as a click would; column 1 is the name.
  emit form_->lv1->header()->sectionClicked(1);  // by name: IMG_0001.PNG, photo.JPG
  EXPECT_EQ(shown_->ShownCount(), 2);
  EXPECT_EQ(items_->Row(shown_->SourceRow(0)).name, QStringLiteral("IMG_0001.PNG"));
  // The tick moves with IMG_0001.PNG to its new place.
  EXPECT_TRUE(items_->IsChecked(shown_->SourceRow(0)));

  // Rows a scan appends while a filter is set are filtered as they come.
  TResultRow late = Row("0xB0", "new.gif", 10, QDate(2024, 1, 1), RowState::Unknown, "");
  // The record number ties the details sent below to this row.
  late.record = 99;
  items_->AppendRows({late});
  // new.gif is a picture, so it shows at once under the picture filter.
  EXPECT_EQ(shown_->ShownCount(), 3);
  // A state filter waits for the details of a row, which come after the walk.
  form_->chkWhole->setChecked(true);
  // With chkWhole set, a row without details (Unknown, not detailed) stays hidden until its
  // details arrive.
  EXPECT_EQ(shown_->ShownCount(), 2);
  // Once the details for record 99 arrive, the row counts as whole and shows.
  items_->ApplyRowDetails({TRowDetails{99, 1, 0, QString(), QString()}});
  EXPECT_EQ(shown_->ShownCount(), 3);
  // Eleven rows in all, three of them shown.
  EXPECT_EQ(form_->lblDelCount->text(), QStringLiteral("已删除数量：11（显示 3）"));
}

TEST_F(FindWindowTest, SearchTicksEveryMatchAndEnterAgainMovesOn) {
  AddSampleRows();
  form_->lv1->SelectRow(8);
  // "pic" matches no name, only the folders "Pictures/2024" and "Pictures", which are rows 0 and
  // 7.
  form_->edt1->setText("pic");  // the folder column is searched too
  QTest::keyClick(form_->edt1, Qt::Key_Return);
  EXPECT_EQ(items_->CheckedCount(), 2);
  EXPECT_TRUE(items_->IsChecked(0));
  EXPECT_TRUE(items_->IsChecked(7));
  // The first match in shown order becomes current.
  EXPECT_EQ(form_->lv1->CurrentRow(), 0);
  // The search adds to the selection, so row 8, selected before, stays selected.
  EXPECT_EQ(form_->lv1->SelectedRows(), (std::vector<int>{0, 8}));  // the earlier selection stays

  QTest::keyClick(form_->edt1, Qt::Key_Return);  // again: the next match
  EXPECT_EQ(form_->lv1->CurrentRow(), 7);
  QTest::keyClick(form_->edt1, Qt::Key_Return);  // and round to the first
  EXPECT_EQ(form_->lv1->CurrentRow(), 0);
  items_->SetChecked(7, false);
  // Enter with the same text only moves the focus; it does not tick matches again after row 7 was
  // unticked.
  QTest::keyClick(form_->edt1, Qt::Key_Return);  // moving on ticks nothing anew
  EXPECT_FALSE(items_->IsChecked(7));
  EXPECT_TRUE(messages_.empty());

  // Only the rows shown are searched.
  form_->cbbType->setCurrentIndex(2);  // documents
  form_->edt1->setText("mp3");
  // btn2 also runs the search. mp3 is row 2, which the documents filter hides, so nothing is found
  // and the single message says so.
  form_->btn2->click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("没有找到匹配的文件。"));
  EXPECT_FALSE(items_->IsChecked(2));
}

TEST_F(FindWindowTest, SpaceAndTheContextMenuActOnEverySelectedRow) {
  AddSampleRows();
  form_->lv1->SelectRow(1);
  form_->lv1->SelectRow(4);
  form_->lv1->FocusRow(4);
  items_->SetChecked(4, true);
  // Row 1 is unticked and row 4 is ticked; a mixed selection is ticked as a whole.
  QTest::keyClick(form_->lv1, Qt::Key_Space);  // one of them unticked: both ticked
  EXPECT_TRUE(items_->IsChecked(1));
  EXPECT_TRUE(items_->IsChecked(4));
  QTest::keyClick(form_->lv1, Qt::Key_Space);  // all ticked: all unticked
  EXPECT_EQ(items_->CheckedCount(), 0);

  std::unique_ptr<QMenu> menu(form_->ListMenu());
  QStringList texts;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts << a->text();
  // Separators are skipped; the four actions and their order are fixed.
  ASSERT_EQ(texts, (QStringList{"勾选所选", "取消勾选所选", "恢复所选", "复制路径"}));
  // Finds an action by its text, or returns null if no action has it.
  const auto action = [&](const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return static_cast<QAction*>(nullptr);
  };
  action(QStringLiteral("勾选所选"))->trigger();
  EXPECT_EQ(items_->CheckedCount(), 2);
  action(QStringLiteral("取消勾选所选"))->trigger();
  EXPECT_EQ(items_->CheckedCount(), 0);
  action(QStringLiteral("复制路径"))->trigger();
  // One path per selected row, in row order and joined by newlines: "/" followed by the folder and
  // then the name.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("/文档/report.docx\n/文档/旧/backup.7z"));

  form_->lv1->clearSelection();
  std::unique_ptr<QMenu> none(form_->ListMenu());
  // With nothing selected, every action is disabled.
  for (QAction* a : none->actions()) EXPECT_TRUE(a->isSeparator() || !a->isEnabled());
}

TEST_F(FindWindowTest, ASecondClickOnAHeaderSortsDownwardWithItsArrow) {
  AddSampleRows();
  QHeaderView* header = form_->lv1->header();
  // Sizes are compared as text, so "1 KB" (rows 5 and 8) comes first in ascending order.
  emit header->sectionClicked(3);  // 大小, compared as text as the design does
  EXPECT_EQ(items_->Row(0).size, QStringLiteral("1 KB"));
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), 3);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  emit header->sectionClicked(3);
  // In descending order "92160 KB" comes first, because '9' is the largest leading character and
  // so it sorts before "716800 KB".
  EXPECT_EQ(items_->Row(0).size, QStringLiteral("92160 KB"));  // "9" sorts last as text
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  emit header->sectionClicked(3);
  EXPECT_EQ(items_->Row(0).size, QStringLiteral("1 KB"));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  // Changing column resets the order to ascending. backup.7z sorts before IMG_0001.PNG and
  // Makefile, so names are compared without regard to case.
  emit header->sectionClicked(1);  // another column starts upward
  EXPECT_EQ(items_->Row(0).name, QStringLiteral("backup.7z"));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(FindWindowTest, TheFolderTreeIsBuiltFromTheRowsAndFilters) {
  AddSampleRows();
  // The popup is built from the current rows when the button is clicked.
  form_->btnFolder->click();
  ASSERT_NE(form_->FolderPopup, nullptr);
  auto* tree = form_->FolderPopup->findChild<QTreeWidget*>("FolderTree");
  ASSERT_NE(tree, nullptr);
  const auto find = [tree](const QString& text) {
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  };
  // Each folder counts the rows in it and below.
  ASSERT_NE(find(QStringLiteral("/（10）")), nullptr);
  QTreeWidgetItem* documents = find(QStringLiteral("文档（4）"));
  ASSERT_NE(documents, nullptr);
  ASSERT_NE(find(QStringLiteral("旧（1）")), nullptr);
  // Clicking a tree item filters the list the same way ChooseFolder does.
  emit tree->itemClicked(documents, 0);
  EXPECT_EQ(ShownRows(), (std::vector<int>{1, 4, 5, 9}));
  EXPECT_TRUE(form_->btnFolder->text().contains(QStringLiteral("文档")));

  // The tree is looked up again after reopening, since the popup may have been rebuilt.
  form_->btnFolder->click();
  tree = form_->FolderPopup->findChild<QTreeWidget*>("FolderTree");
  // Choosing this item clears the folder filter, and the button's text returns to its default.
  emit tree->itemClicked(tree->topLevelItem(0), 0);  // 全部原路径
  EXPECT_EQ(shown_->ShownCount(), 10);
  EXPECT_EQ(form_->btnFolder->text(), QStringLiteral("原路径…"));
}

TEST_F(FindWindowTest, PreviewShowsPicturesTextAndHexAndTheLatestSelectionWins) {
  const std::string demo = test::FixtureImage("demo-volume");
  if (demo.empty()) GTEST_SKIP() << "fixture volume demo-volume is missing";
  form_->resize(983, 596);
  Scan(demo);
  PreviewPane* pane = form_->pnlPreview;
  const int photo = RowNamed(QStringLiteral("IMG_2041.jpg"));
  const int text = RowNamed(QStringLiteral("购物清单.txt"));
  const int pdf = RowNamed(QStringLiteral("Invoice 2024-03.pdf"));
  ASSERT_GE(photo, 0);
  ASSERT_GE(text, 0);
  ASSERT_GE(pdf, 0);

  // Several selections in a row: only the last is shown.
  SelectOnly(pdf);
  SelectOnly(photo);
  // Loading does not finish at once, so the test waits for the kind to change.
  ASSERT_TRUE(WaitFor([&] { return pane->Kind() == PreviewKind::Picture; }));
  EXPECT_EQ(pane->Caption(), items_->Caption(photo));
  EXPECT_FALSE(pane->imgPicture->pixmap().isNull());
  EXPECT_TRUE(pane->lblInfo->text().contains(QStringLiteral("图片（JPEG")));
  EXPECT_FALSE(pane->lblBanner->isVisibleTo(pane));

  SelectOnly(text);
  ASSERT_TRUE(WaitFor([&] { return pane->Kind() == PreviewKind::Text; }));
  EXPECT_TRUE(pane->lblInfo->text().contains(QStringLiteral("UTF-8")));
  EXPECT_FALSE(pane->txtText->toPlainText().isEmpty());

  // Two rows selected: nothing to preview.
  form_->lv1->SelectRow(photo);
  ASSERT_TRUE(WaitFor([&] { return pane->Kind() == PreviewKind::Nothing; }));
  // Hidden: nothing is read.
  SelectOnly(photo);
  // Hiding the pane drops the preview, and showing it again reloads the current row.
  form_->btnPreview->click();
  EXPECT_FALSE(form_->pnlPreview->isVisibleTo(form_.get()));
  EXPECT_EQ(pane->Kind(), PreviewKind::Nothing);
  form_->btnPreview->click();
  ASSERT_TRUE(WaitFor([&] { return pane->Kind() == PreviewKind::Picture; }));
}

TEST_F(FindWindowTest, PreviewMarksWhatOtherFilesHoldNow) {
  const std::string reuse = test::FixtureImage("reuse");
  if (reuse.empty()) GTEST_SKIP() << "fixture volume reuse is missing";
  Scan(reuse);
  PreviewPane* pane = form_->pnlPreview;
  const struct {
    const char* name;
    const char* banner;  // empty: none
    bool marked;
  } cases[] = {
      {"partly-reused.bin", "此文件部分内容已被覆盖", true},
      {"reused-by-live.bin", "此文件的内容已全部被覆盖", true},
      {"later-deleted.bin", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int row = RowNamed(QString::fromUtf8(c.name));
    ASSERT_GE(row, 0);
    SelectOnly(row);
    // Waits until the pane shows this row and has finished loading, so the checks below read its
    // final state.
    ASSERT_TRUE(WaitFor([&] {
      return pane->Caption() == items_->Caption(row) && pane->Kind() != PreviewKind::Loading &&
             pane->Kind() != PreviewKind::Nothing;
    }));
    // An empty banner string in the table means the banner must stay hidden.
    EXPECT_EQ(pane->lblBanner->isVisibleTo(pane), *c.banner != '\0');
    if (*c.banner) {
      EXPECT_EQ(pane->lblBanner->text(), QString::fromUtf8(c.banner));
    }
    // Held bytes are checked only when the file is shown as hex.
    if (pane->Kind() != PreviewKind::Hex) continue;
    bool anyMarked = false;
    // IsHeld tells whether the byte at an offset is now held by another file; the first 16 KiB are
    // checked for any such byte.
    for (uint64_t offset = 0; offset < 16384; ++offset) anyMarked |= pane->hexBytes->IsHeld(offset);
    EXPECT_EQ(anyMarked, c.marked);
  }
}

TEST_F(FindWindowTest, ImagesOpenFromTheButtonsPathsAndFromADrop) {
  const std::string names = test::FixtureImage("names");
  const std::string demo = test::FixtureImage("demo-volume");
  if (names.empty() || demo.empty()) GTEST_SKIP() << "fixture volumes missing";
  QTemporaryDir dir;
  QFile text(dir.filePath("notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write(QByteArray(4096, 'x'));
  text.close();
  form_->lstDriveList->clear();
  // With no drives, the list shows its placeholder text.
  EXPECT_TRUE(form_->lstDriveList->ShowsEmptyText());
  EXPECT_EQ(DriveListWidget::EmptyText(),
            QStringLiteral("未找到NTFS卷。可以打开镜像文件，或以管理员身份重新启动。"));

  // Of the three paths only names is listed, and it is made current and summarised. The text file
  // and the missing path are both reported in the one message.
  form_->OpenImages({Q(names), text.fileName(), dir.filePath("missing.img")});
  ASSERT_EQ(form_->lstDriveList->count(), 1);
  EXPECT_FALSE(form_->lstDriveList->ShowsEmptyText());
  EXPECT_EQ(form_->lstDriveList->currentRow(), 0);
  EXPECT_TRUE(form_->lblDriveSize->text().startsWith(QStringLiteral("大小 : ")));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].contains(QStringLiteral("没有NTFS卷")));
  EXPECT_TRUE(messages_[0].contains(QStringLiteral("missing.img")));
  // ImageArguments gains the opened image.
  EXPECT_TRUE(ImageArguments.contains(Q(names)));

  // The same image again is selected, not listed twice; a drop opens files too.
  form_->OpenImages({Q(names)});
  EXPECT_EQ(form_->lstDriveList->count(), 1);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(Q(demo))});
  QWidget* target = form_->lstDriveList->viewport();
  // The drop is sent after the enter was accepted, as a real drag would do.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  ASSERT_EQ(form_->lstDriveList->count(), 2);
  EXPECT_EQ(form_->lstDriveList->currentRow(), 1);
}

TEST_F(FindWindowTest, TheSummaryIsTheSelectedVolumesWithTheSameLabelsAlways) {
  const std::string names = test::FixtureImage("names");
  const std::string demo = test::FixtureImage("demo-volume");
  if (names.empty() || demo.empty()) GTEST_SKIP() << "fixture volumes missing";
  // Set before the window is built, so both images are listed from the start.
  ImageArguments = {Q(names), Q(demo)};
  form_.reset();
  form_ = std::make_unique<TMainForm>();
  items_ = form_->lv1->Items();
  // Nothing selected at start: the design's captions, not the last image's data.
  EXPECT_EQ(form_->lblDriveName->text(), QStringLiteral("驱动器名称: 未知"));
  EXPECT_EQ(form_->lblDriveSerial->text(), QStringLiteral("序号:   未知"));
  EXPECT_EQ(form_->lblDriveSize->text(), QStringLiteral("大小:   未知"));

  QStringList serials;
  for (int i = 0; i < 2; ++i) {
    form_->lstDriveList->setCurrentRow(i);
    EXPECT_TRUE(form_->lblDriveName->text().startsWith(QStringLiteral("驱动器名称: ")));
    EXPECT_TRUE(form_->lblDriveSize->text().startsWith(QStringLiteral("大小 : ")));
    EXPECT_TRUE(form_->lblDriveMFTRecordsCount->text().startsWith(QStringLiteral("文件数量 : ")));
    serials << form_->lblDriveSerial->text();
  }
  // The two volumes have different serials, so the label follows the selection.
  EXPECT_NE(serials[0], serials[1]);
  // A scan writes the same words.
  const QStringList before{form_->lblDriveName->text(), form_->lblDriveSerial->text(),
                           form_->lblDriveSize->text(), form_->lblDriveMFTRecordsCount->text()};
  const size_t messages = messages_.size();
  form_->btnScan->click();
  ASSERT_TRUE(WaitFor([&] { return messages_.size() > messages && !IsScanning; }));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ((QStringList{form_->lblDriveName->text(), form_->lblDriveSerial->text(),
                         form_->lblDriveSize->text(), form_->lblDriveMFTRecordsCount->text()}),
            before);
}

TEST_F(FindWindowTest, ASavedScanReopensWithoutAScanAndRestoresOnlyFromItsVolume) {
  const std::string names = test::FixtureImage("names");
  const std::string demo = test::FixtureImage("demo-volume");
  if (names.empty() || demo.empty()) GTEST_SKIP() << "fixture volumes missing";
  QTemporaryDir dir;
  // A copy of the volume, to be swapped for another one later.
  const QString copy = dir.filePath("volume.img");
  ASSERT_TRUE(QFile::copy(Q(names), copy));
  Scan(copy.toStdString());
  const int rows = items_->RowCount();
  ASSERT_GT(rows, 10);
  // Sorted by name first, because the saved file keeps the list's order, which is checked below
  // row by row.
  emit form_->lv1->header()->sectionClicked(1);  // the list's order is what is saved
  std::vector<TResultRow> before;
  for (int i = 0; i < rows; ++i) before.push_back(items_->Row(i));

  const QString saved = dir.filePath("scan.tovrin");
  ASSERT_TRUE(form_->SaveScanTo(saved));
  // Waits for any worker the save started before reading the message.
  ASSERT_TRUE(WaitFor([&] { return RunningWorkerCount() == 0; }));
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.back(), QStringLiteral("扫描结果已保存到 %1。").arg(saved));
  // Never over an existing file.
  EXPECT_FALSE(form_->SaveScanTo(saved));
  EXPECT_TRUE(messages_.back().startsWith(QStringLiteral("文件已存在")));

  // A new window opens it: the same rows, in the same order, without a scan.
  form_.reset();
  form_ = std::make_unique<TMainForm>();
  items_ = form_->lv1->Items();
  // Opening a saved scan fills the list directly, and IsScanning stays false.
  form_->OpenImages({saved});
  EXPECT_FALSE(IsScanning);
  ASSERT_EQ(items_->RowCount(), rows);
  // Every column of every row, in the same order.
  for (int i = 0; i < rows; ++i) {
    SCOPED_TRACE(i);
    const TResultRow& a = before[static_cast<size_t>(i)];
    const TResultRow& b = items_->Row(i);
    // Text columns and numeric fields are compared as tuples, and SCOPED_TRACE names the row that
    // differs.
    EXPECT_EQ(std::tie(a.caption, a.name, a.ext, a.size, a.created, a.modified, a.folder, a.nowIn),
              std::tie(b.caption, b.name, b.ext, b.size, b.created, b.modified, b.folder, b.nowIn));
    EXPECT_EQ(std::tie(a.record, a.bytes, a.createdTime, a.modifiedTime, a.clusters, a.lostClusters,
                       a.detailed),
              std::tie(b.record, b.bytes, b.createdTime, b.modifiedTime, b.clusters, b.lostClusters,
                       b.detailed));
  }
  EXPECT_EQ(form_->lblDelCount->text(), QStringLiteral("已删除数量：%1").arg(rows));
  // The serial label is filled from the saved volume.
  EXPECT_TRUE(form_->lblDriveSerial->text().startsWith(QStringLiteral("序号: ")));

  // It restores from its volume...
  QTemporaryDir out;
  ASSERT_TRUE(form_->dirlstDLB->setDirectory(out.path()));
  const int notes = RowNamed(QStringLiteral("说明.txt"));
  ASSERT_GE(notes, 0);
  items_->SetChecked(notes, true);
  form_->btnRecover->click();
  ASSERT_TRUE(WaitForWorkers());
  // The copy still lies at the saved path, so the restore reads from it.
  EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("说明.txt"))))
      << messages_.back().toStdString();

  // ... and refuses, saying why, once another volume lies there.
  ASSERT_TRUE(QFile::remove(copy));
  ASSERT_TRUE(QFile::copy(Q(demo), copy));
  QTemporaryDir out2;
  ASSERT_TRUE(form_->dirlstDLB->setDirectory(out2.path()));
  form_->btnRecover->click();
  EXPECT_EQ(RunningWorkerCount(), 0);
  EXPECT_TRUE(messages_.back().startsWith(QStringLiteral("没有恢复任何文件。这不是扫描时的卷")))
      << messages_.back().toStdString();
  EXPECT_TRUE(QDir(out2.path()).isEmpty());
}

TEST_F(FindWindowTest, ASavedScanListsOnlyTheRowsOfItsVolumesMft) {
  const std::string names = test::FixtureImage("names");
  if (names.empty()) GTEST_SKIP() << "fixture volume names is missing";
  // As a later program may write it: beside an MFT row, a record found on
  // another volume and a carved file, which would be read at the wrong place.
  SavedScan scan;
  SavedVolume volume;
  // A VolumeSource with only the path stands for the whole image at offset 0.
  volume.source = VolumeSource{names};
  volume.identity = *ReadVolumeIdentity(volume.source);
  SavedVolume found = volume;
  // The second volume is the same image starting 1 MiB in, so it is not the volume whose MFT the
  // scan read.
  found.source.offset = 1 << 20;
  scan.volumes = {volume, found};
  scan.scannedAt = QDateTime::currentDateTimeUtc();
  scan.rows = {Row("0x10", "own.txt", 10, QDate(2024, 1, 1), RowState::Intact, ""),
               Row("0x20", "elsewhere.txt", 10, QDate(2024, 1, 1), RowState::Intact, ""),
               Row("", "f0001.jpg", 10, QDate(2024, 1, 1), RowState::Intact, "")};
  // Origins pair with rows by index: own.txt has the default origin, elsewhere.txt comes from a
  // sweep of volume 1, and f0001.jpg is carved with the extent {4096, 10}.
  scan.origins = {RowOrigin{}, RowOrigin{RowSource::Sweep, 1, {}},
                  RowOrigin{RowSource::Carved, 0, {{4096, 10}}}};
  QTemporaryDir dir;
  const QString saved = dir.filePath("later.tovrin");
  std::string error;
  ASSERT_TRUE(WriteSavedScan(saved.toStdString(), scan, &error)) << error;

  form_->OpenImages({saved});
  // Only the row with the default origin is loaded, and the message counts the 2 rows left out.
  ASSERT_EQ(items_->RowCount(), 1);
  EXPECT_EQ(items_->SubItem(0, 0), QStringLiteral("own.txt"));
  ASSERT_FALSE(messages_.empty());
  EXPECT_TRUE(messages_.back().contains(QStringLiteral("有 2 个文件")))
      << messages_.back().toStdString();
}

TEST_F(FindWindowTest, ExportWritesTheRowsShownAsCsvOrTsv) {
  AddSampleRows();
  // A name that begins with '=' and a folder with a comma, a space and quotes test the escaping.
  items_->AppendRows(
      {Row("0xB0", "=cmd|' /C calc'!A0.txt", 1, QDate(2024, 1, 1), RowState::Intact, "a,b \"c\"")});
  // The documents filter leaves rows 1, 5, 9 and the new row 10 (.txt), and only the shown rows
  // are exported.
  form_->cbbType->setCurrentIndex(2);  // documents: 1, 5, 9, 10
  QTemporaryDir dir;
  // The extension selects the format: CSV here and TSV below.
  ASSERT_TRUE(form_->ExportListTo(dir.filePath("list.csv")));
  QFile csv(dir.filePath("list.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QByteArray bytes = csv.readAll();
  // The CSV starts with a UTF-8 byte order mark and ends each line with CRLF.
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 6);  // header, four rows, the empty rest after the last line end
  EXPECT_EQ(lines[0],
            QStringLiteral("N,文件名称,类型,大小,创建时间,修改时间,状态,原路径,大小（字节）"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("0x20,report.docx,.docx,40 KB,")));
  // The last column, after the folder, is the size in bytes: 40 << 10 = 40960 for report.docx.
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",文档,40960")));
  // A name that a spreadsheet would run as a formula does not run; quotes are doubled.
  EXPECT_TRUE(lines[4].startsWith(QStringLiteral("0xB0,'=cmd|' /C calc'!A0.txt,")));
  // A field with a comma or quotes is enclosed in quotes, and its own quotes are doubled.
  EXPECT_TRUE(lines[4].contains(QStringLiteral(",\"a,b \"\"c\"\"\",")));
  EXPECT_TRUE(lines[5].isEmpty());

  ASSERT_TRUE(form_->ExportListTo(dir.filePath("list.tsv")));
  QFile tsv(dir.filePath("list.tsv"));
  ASSERT_TRUE(tsv.open(QIODevice::ReadOnly));
  // Split on LF, the TSV also gives a header, four rows and an empty rest.
  const QStringList tsvLines = QString::fromUtf8(tsv.readAll()).split(u'\n');
  ASSERT_EQ(tsvLines.size(), 6);
  EXPECT_TRUE(tsvLines[0].startsWith(QStringLiteral("N\t文件名称\t")));

  // Never over an existing file.
  const size_t before = messages_.size();
  // An existing file is not overwritten, and exactly one message is added.
  EXPECT_FALSE(form_->ExportListTo(dir.filePath("list.csv")));
  ASSERT_EQ(messages_.size(), before + 1);
  EXPECT_TRUE(messages_.back().startsWith(QStringLiteral("文件已存在")));
}

TEST_F(FindWindowTest, RestoringTheSelectionAndTheMessageThatOpensTheFolder) {
  const std::string names = test::FixtureImage("names");
  if (names.empty()) GTEST_SKIP() << "fixture volume names is missing";
  Scan(names);
  QTemporaryDir out;
  ASSERT_TRUE(form_->dirlstDLB->setDirectory(out.path()));
  const int notes = RowNamed(QStringLiteral("说明.txt"));
  const int small = RowNamed(QStringLiteral("small.txt"));
  ASSERT_GE(notes, 0);
  ASSERT_GE(small, 0);
  // README is ticked but not selected. RecoverSelected restores only the two selected rows, so
  // README is absent from the output below.
  items_->SetChecked(RowNamed(QStringLiteral("README")), true);  // ticked, not selected
  SelectOnly(notes);
  form_->lv1->SelectRow(small);

  // The message box itself: the design's text, the count and the place, and
  // a button that hands the folder to the desktop.
  SetMessageSink({});
  QString shownText;
  QStringList buttons;
  // Looks for the box while it waits for a click.
  QTimer poll;
  poll.setInterval(20);
  // Fires every 20 ms while the box waits. When it finds a visible box, it stops, records the text
  // and the buttons, and clicks the open-folder button, which closes the box.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      poll.stop();
      shownText = box->text();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("打开文件夹")) b->click();
      return;
    }
  });
  poll.start();
  UrlCatcher opened;
  // File URLs go to opened.open instead of the desktop; the handler is unset afterwards, so later
  // tests use the default.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
  form_->RecoverSelected();
  ASSERT_TRUE(WaitForWorkers());
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

  // The sorted file list holds exactly the two selected files.
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files),
            (QStringList{QStringLiteral("small.txt"), QStringLiteral("说明.txt")}));
  EXPECT_EQ(shownText,
            QStringLiteral("文件数据恢复完成！\n共恢复 2 个文件到 %1。").arg(out.path()));
  EXPECT_TRUE(buttons.contains(QStringLiteral("打开文件夹")));
  // The button hands over the restore directory as a local path.
  EXPECT_EQ(opened.urls, QStringList{out.path()});
}

// Faults a newcomer found.

TEST(SmallFaults, DevicesOfNoSectorsAreNotListed) {
  QTemporaryDir sys;
  // Writes a fake sysfs block entry: a size file, an optional partition file, and
  // loop/backing_file for an attached loop device. An ASSERT inside the lambda returns only from
  // the lambda.
  const auto device = [&](const QString& name, const char* size, bool partition = false,
                          const char* backing = nullptr) {
    QDir(sys.path()).mkpath(name + (backing ? "/loop" : ""));
    QFile s(sys.filePath(name + "/size"));
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(size);
    if (partition) {
      QFile p(sys.filePath(name + "/partition"));
      ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    }
    if (backing) {
      QFile b(sys.filePath(name + "/loop/backing_file"));
      ASSERT_TRUE(b.open(QIODevice::WriteOnly));
      b.write(backing);
    }
  };
  device("loop0", "0\n");                         // unattached
  device("loop1", "0\n", false, "/img/empty");    // attached to an empty file
  device("loop2", "2048\n", false, "/img/disk");  // attached
  device("ram0", "8192\n");
  device("sr0", "0\n");  // a drive without a medium
  device("vda", "1048576\n");
  device("zram0", "0\n");
  QStringList listed;
  // Listed paths are the entry names placed under /dev.
  for (const BlockDevice& d : ListedBlockDevices(sys.path())) listed << d.path;
  // Devices of size zero are left out whether or not they are attached, and ram0 is left out even
  // though it has a size; only loop2 and vda remain.
  EXPECT_EQ(listed, (QStringList{"/dev/loop2", "/dev/vda"}));
}

TEST_F(FindWindowTest, TheChoosersShowWhereTheyAre) {
  // A deep directory with many siblings below it.
  QTemporaryDir dir;
  const QString deep = dir.filePath("a/b/c/d/e");
  ASSERT_TRUE(QDir().mkpath(deep));
  for (int i = 0; i < 40; ++i)
    QDir(deep).mkdir(QStringLiteral("child-%1").arg(i, 2, 10, QChar(u'0')));
  form_->resize(983, 596);
  ASSERT_TRUE(form_->dirlstDLB->setDirectory(deep));
  form_->show();
  QTest::qWait(50);
  DirectoryListBox* list = form_->dirlstDLB;
  // The folders above it in view, from the root when they fit; it too.
  const QModelIndex top = list->indexAt(QPoint(2, 2));
  // Counting '/' in the canonical path gives the number of folders above the deep directory, the
  // root included; for "/tmp/x/a/b/c/d/e" that is 7.
  const int depth = static_cast<int>(QDir(deep).canonicalPath().count(u'/'));
  // The number of rows that fit in the viewport. If the chain from the root plus the directory
  // itself fits, the list must start at the root.
  const int rows = list->viewport()->height() / list->sizeHintForRow(0);
  if (depth + 1 <= rows) {
    EXPECT_EQ(top.row(), 0) << "scrolled past the folders above";
  }
  // The current directory's row is in view.
  EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->currentItem())));

  // The path field shows the start of the path; the whole path is its tooltip.
  EXPECT_EQ(form_->edtPath->text(), QDir(deep).canonicalPath());
  // With the cursor at 0 the start of the path is shown, and the cursor rectangle lies within 10
  // pixels of the left edge.
  EXPECT_EQ(form_->edtPath->cursorPosition(), 0);
  EXPECT_LT(form_->edtPath->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), 10);
  EXPECT_EQ(form_->edtPath->toolTip(), form_->edtPath->text());

  // The mount chooser cuts a long mount point so that its end shows, and
  // lists it whole.
  DriveComboBox* mounts = form_->drvcbbDCB;
  const QString longPoint = QStringLiteral("/run/media/someone/一块很长名字的移动硬盘 Backup 2024");
  // The second argument is the path whose mount point is selected; longPoint + "/x" lies under
  // longPoint, so longPoint becomes current.
  mounts->SetMountPoints({QStringLiteral("/"), longPoint}, longPoint + "/x");
  ASSERT_EQ(mounts->currentMountPoint(), longPoint);
  const QString shown = mounts->ShownText();
  // The shown text is shortened, either to the end of the path or with an ellipsis, and it fits
  // within the combo's width, while the popup is wide enough for the whole mount point.
  EXPECT_NE(shown, longPoint);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("/一块很长名字的移动硬盘 Backup 2024")) ||
              shown.contains(QStringLiteral("…")));
  EXPECT_LE(mounts->fontMetrics().horizontalAdvance(shown), mounts->width());
  EXPECT_GE(mounts->view()->minimumWidth(), mounts->fontMetrics().horizontalAdvance(longPoint));
  EXPECT_GE(mounts->height(), mounts->fontMetrics().height());
}

TEST_F(FindWindowTest, ANewScanStartsWithSelectAllUnticked) {
  const std::string names = test::FixtureImage("names");
  if (names.empty()) GTEST_SKIP() << "fixture volume names is missing";
  Scan(names);
  // chk1 ticks every row, so the ticked count equals the row count.
  form_->chk1->click();
  ASSERT_TRUE(form_->chk1->isChecked());
  ASSERT_EQ(items_->CheckedCount(), items_->RowCount());
  // A second scan resets both the select-all box and all the ticks.
  Scan(names);
  EXPECT_FALSE(form_->chk1->isChecked());
  EXPECT_EQ(items_->CheckedCount(), 0);
}

TEST_F(FindWindowTest, ARefusedRestartSaysWhyAndWhatElseWorks) {
  // A pkexec that refuses, as polkit does, with its reason on stderr.
  QTemporaryDir bin;
  QFile fake(bin.filePath("pkexec"));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  // A shell script that prints a refusal on stderr, as polkit does, and exits with 127.
  fake.write(
      "#!/bin/sh\necho 'Error executing command as another user: Not authorized' >&2\n"
      "exit 127\n");
  fake.close();
  // Executable by its owner, which is this process.
  fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  // Placed first on PATH so the relaunch runs this script instead of a real pkexec; PATH is
  // restored once the message arrives.
  qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
  form_->show();
  // The window is shown first; after the refusal it must be visible again.
  form_->btnRunAsAdmin->click();
  EXPECT_TRUE(WaitFor([&] { return !messages_.empty(); }));
  qputenv("PATH", path);
  ASSERT_EQ(messages_.size(), 1u);
  const QString& text = messages_[0];
  EXPECT_TRUE(
      text.startsWith(QStringLiteral("未能获得管理员权限。\n原因：Error executing command as "
                                     "another user: Not authorized")))
      << text.toStdString();
  // The message also names sudo, the disk group and tovrin-cli as other ways.
  for (const char* way : {"sudo", "disk 组", "tovrin-cli"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(way))) << way;
  EXPECT_TRUE(form_->isVisible()) << "the window comes back";
}

}  // namespace
}  // namespace tovrin

#include "tst_find_window.moc"

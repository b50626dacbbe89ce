// The window's recover command, search, select-all, sorting and column lock,
// offscreen.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <ctime>
#include <memory>

#include "ntfs/uNTFS.h"
#include "tests/support/Fixtures.h"
#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"
#include "ui/uMain.h"

namespace tovrin {
namespace {

// Builds a result row with the caption holding the location. The extension is taken from the last
// dot inclusive, so "photo.JPG" gives ".JPG" and "a" gives an empty extension. The created and
// modified texts are fixed, since no test here reads them.
TResultRow Row(const QString& location, const QString& name, const QString& size) {
  TResultRow row;
  row.caption = location;
  row.name = name;
  const qsizetype dot = name.lastIndexOf('.');
  row.ext = dot < 0 ? QString() : name.mid(dot);
  row.size = size;
  row.created = QStringLiteral("2024/3/1 10:00:00");
  row.modified = QStringLiteral("2024/3/2");
  return row;
}

// Each test gets a new TMainForm. Every message the window shows goes through the sink into
// messages_, so a test can count them and read them instead of a dialog blocking the run.
class RecoverWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with the closing flag cleared, whatever an earlier test or teardown left
    // behind.
    SetUiClosing(false);
    // The sink is installed before the form is built, so messages raised during construction are
    // caught too.
    SetMessageSink([this](const QString& text) { messages_.push_back(text); });
    form_ = std::make_unique<TMainForm>();
    // items_ points into the form's list model and is not owned. It is valid only while form_
    // lives, which is why TearDown destroys the form first.
    items_ = form_->lv1->Items();
  }
  void TearDown() override {
    // The form is destroyed before the sink is removed, so anything it reports while shutting down
    // still lands in messages_.
    form_.reset();
    SetMessageSink({});
    SetUiClosing(false);
  }

  // Waits for the recovery worker, letting the UI thread serve its calls.
  bool WaitForRecovery() {
    // Polls for up to 30 s. Each processEvents call blocks at most 10 ms, so the calls the worker
    // posts to the UI thread keep being served and the worker cannot stall waiting on them. The
    // final processEvents delivers what the worker queued just before it ended. Returns false on
    // timeout.
    QElapsedTimer timer;
    timer.start();
    while (RunningWorkerCount() > 0 && timer.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    return RunningWorkerCount() == 0;
  }

  std::unique_ptr<TMainForm> form_;
  ResultListModel* items_ = nullptr;
  std::vector<QString> messages_;
};

TEST_F(RecoverWindowTest, SearchTicksEveryMatchAndKeepsTheSelection) {
  // Rows 1 to 3 contain "txt" in their name, in upper, lower and mixed scripts. Row 0 does not.
  items_->AppendRows({Row("0x10", "photo.JPG", "12 KB"), Row("0x20", "A.TXT", "1 KB"),
                      Row("0x30", "b.txt", "1 KB"),
                      Row("0x40", QStringLiteral("说明.txt"), "1 KB")});
  form_->lv1->SelectRow(0);

  // "txt" ticks "A.TXT" as well, so matching ignores case.
  form_->edt1->setText("txt");
  form_->btn2->click();
  EXPECT_TRUE(items_->IsChecked(1));
  EXPECT_TRUE(items_->IsChecked(2));
  EXPECT_TRUE(items_->IsChecked(3));
  EXPECT_EQ(items_->CheckedCount(), 3);
  // The current row moves to the first match, row 1. Row 0, selected beforehand, stays selected,
  // which gives two selected rows.
  EXPECT_EQ(form_->lv1->currentIndex().row(), 1);
  const QModelIndexList selected = form_->lv1->selectionModel()->selectedRows();
  EXPECT_EQ(selected.size(), 2);
  // Clears the ticks so the next search's result is not mixed with this one's.
  items_->SetAllChecked(false);

  form_->edt1->setText(QStringLiteral("说明"));
  form_->btn2->click();
  EXPECT_TRUE(items_->IsChecked(3));

  // Across the border of two sub-items; the location is not searched.
  form_->edt1->setText(".jpg,\"12");
  form_->btn2->click();
  EXPECT_TRUE(items_->IsChecked(0));
  // "0x20" appears only in a caption, which is not searched, so nothing new is ticked. The count
  // stays 2: row 3 from the earlier search plus row 0 from this one. The current row stays 0.
  form_->edt1->setText("0x20");
  form_->btn2->click();
  EXPECT_EQ(items_->CheckedCount(), 2);
  EXPECT_EQ(form_->lv1->currentIndex().row(), 0);
  // Only the last search found nothing, so exactly one not-found message is expected.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("没有找到匹配的文件。"));
}

TEST_F(RecoverWindowTest, EnterInTheSearchBoxSearchesAsTheButtonDoes) {
  // Table of cases: both Return keys must search, and neither may search while the search button
  // is disabled.
  const struct {
    const char* what;
    Qt::Key key;
    bool searchEnabled;
  } cases[] = {
      {"Return", Qt::Key_Return, true},
      {"Enter of the keypad", Qt::Key_Enter, true},
      {"while 搜索 is disabled", Qt::Key_Return, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the model makes each case start with no ticks.
    items_->Clear();
    items_->AppendRows({Row("0x10", "a.jpg", "1 KB"), Row("0x20", "b.txt", "1 KB")});
    form_->btn2->setEnabled(c.searchEnabled);
    form_->edt1->setText("txt");
    QTest::keyClick(form_->edt1, c.key);
    // Only "b.txt" matches, so at most one row is ticked.
    EXPECT_EQ(items_->IsChecked(1), c.searchEnabled);
    EXPECT_EQ(items_->CheckedCount(), c.searchEnabled ? 1 : 0);
  }
  // No case may produce a not-found message.
  EXPECT_TRUE(messages_.empty());
}

TEST_F(RecoverWindowTest, SelectAllSetsEveryRowAndLaterRowsStartUnchecked) {
  items_->AppendRows({Row("0x10", "a", "1 KB"), Row("0x20", "b", "1 KB")});
  // chk1 ticks every row present at that moment.
  form_->chk1->click();
  EXPECT_EQ(items_->CheckedCount(), 2);
  items_->AppendRows({Row("0x30", "c", "1 KB")});
  // A row appended after select-all starts unticked, although the box itself is still checked.
  EXPECT_FALSE(items_->IsChecked(2));
  // The box was still checked, so this click clears it and unticks every row, including the late
  // one. The next click ticks all three.
  form_->chk1->click();
  EXPECT_EQ(items_->CheckedCount(), 0);
  form_->chk1->click();
  EXPECT_EQ(items_->CheckedCount(), 3);
}

TEST_F(RecoverWindowTest, SortingComparesTextsAndLaterRowsGoAtTheEnd) {
  items_->AppendRows({Row("0x30", "b.txt", "12 KB"), Row("0x10", "A.txt", "100 KB"),
                      Row("0x20", "_c.txt", "2 KB")});
  items_->SetChecked(0, true);  // "12 KB": the check mark travels with its row
  QHeaderView* header = form_->lv1->header();

  // Section n sorts on SubItem column n-1, and section 0 sorts on the caption. Sizes compare as
  // text, character by character: "100 KB" < "12 KB" < "2 KB".
  emit header->sectionClicked(3);
  EXPECT_EQ(SortColumn, 3);
  EXPECT_EQ(items_->SubItem(0, 2), "100 KB");
  EXPECT_EQ(items_->SubItem(1, 2), "12 KB");
  EXPECT_EQ(items_->SubItem(2, 2), "2 KB");
  // The ticked "12 KB" row moved from index 0 to index 1 and kept its tick.
  EXPECT_TRUE(items_->IsChecked(1));

  emit header->sectionClicked(1);
  EXPECT_EQ(items_->SubItem(0, 0), "A.txt");  // 'b' folds to 'B' (0x42), before '_' (0x5F)
  EXPECT_EQ(items_->SubItem(1, 0), "b.txt");
  emit header->sectionClicked(1);  // the same header again: the other way
  EXPECT_EQ(items_->SubItem(0, 0), "_c.txt");
  // A third click on the same section returns to ascending order.
  emit header->sectionClicked(1);
  EXPECT_EQ(items_->SubItem(0, 0), "A.txt");

  // A row appended after sorting goes at the end even though "0.txt" would sort first.
  items_->AppendRows({Row("0x05", "0.txt", "1 KB")});
  EXPECT_EQ(items_->SubItem(3, 0), "0.txt");
  // Sorting on the captions puts "0x05" first, since it is the lowest of the four.
  emit header->sectionClicked(0);
  EXPECT_EQ(items_->Caption(0), "0x05");
}

TEST_F(RecoverWindowTest, DraggingAColumnBorderChangesNoWidth) {
  items_->AppendRows({Row("0x10", "a.txt", "1 KB")});
  form_->resize(983, 596);
  form_->lv1->resize(785, 500);
  QHeaderView* header = form_->lv1->header();
  std::vector<int> widths;
  // Widths are recorded before any drag so they can be compared afterwards.
  for (int i = 0; i < header->count(); ++i) widths.push_back(header->sectionSize(i));

  for (int i = 0; i < header->count() - 1; ++i) {
    // The border is the last pixel of section i. The loop presses there, drags 60 px right,
    // releases, then double-clicks the same border. In a resizable header a drag would widen the
    // column and a double-click would fit it to its contents.
    const int border = header->sectionViewportPosition(i) + header->sectionSize(i) - 1;
    const int y = header->height() / 2;
    QWidget* viewport = header->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(border, y));
    QTest::mouseMove(viewport, QPoint(border + 60, y));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(border + 60, y));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(border, y));
  }
  for (int i = 0; i < header->count(); ++i) {
    EXPECT_EQ(header->sectionSize(i), widths[i]) << "column " << i;
    EXPECT_EQ(header->sectionResizeMode(i), QHeaderView::Fixed);
  }
  // Clicking a header still sorts.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(2) + 10, header->height() / 2));
  EXPECT_EQ(SortColumn, 2);
}

// With nothing ticked, the recover command only shows a message. No worker starts, and both
// buttons stay enabled.
TEST_F(RecoverWindowTest, RecoverWithNothingCheckedOnlySaysSo) {
  items_->AppendRows({Row("0x10", "a.txt", "1 KB")});
  form_->btnRecover->click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("请勾选需要恢复的文件!"));
  EXPECT_TRUE(form_->btnRecover->isEnabled());
  EXPECT_TRUE(form_->btn2->isEnabled());
  EXPECT_EQ(RunningWorkerCount(), 0);
}

// The rows a scan of the names fixture gives, with the geometry and volume it
// leaves in the window.
class RecoverFromFixtureTest : public RecoverWindowTest {
 protected:
  // Builds one row per deleted entry of the fixture's truth table, so rows_[i] and deleted_[i]
  // share index i. The later hash checks depend on that. The geometry derived from the image's
  // boot sector and the volume source are stored on the form, which leaves it as it would be after
  // a scan of that image. Output goes to a temporary directory. A missing image skips the test.
  void SetUp() override {
    RecoverWindowTest::SetUp();
    image_ = test::FixtureImage("names");
    if (image_.empty()) GTEST_SKIP() << "fixture volume names is missing";
    for (const test::TruthRow& row : test::ReadTruthTable(test::FixtureTruthPath("names"))) {
      if (row.state != "deleted") continue;
      deleted_.push_back(row);
      rows_.push_back(Row(QString::fromStdString(row.location), QString::fromStdString(row.name),
                          QStringLiteral("1 KB")));
    }
    const VolumeFile volume(image_);
    ASSERT_TRUE(volume.IsOpen());
    const auto geometry = DeriveGeometry(ReadBootSector(volume.Handle()));
    ASSERT_TRUE(geometry);
    form_->diskInfo = *geometry;
    form_->diskInfoVolume = VolumeSource{image_};
    ASSERT_TRUE(out_.isValid());
    ASSERT_TRUE(form_->dirlstDLB->setDirectory(out_.path()));
  }

  std::string image_;
  std::vector<test::TruthRow> deleted_;
  std::vector<TResultRow> rows_;
  QTemporaryDir out_;
};

TEST_F(RecoverFromFixtureTest, RecoversTheScannedVolumeWhateverDriveIsSelectedNow) {
  // Another NTFS volume is selected after the scan: the recovery still reads
  // the scanned one.
  const std::string other = test::FixtureImage("fragments");
  ASSERT_FALSE(other.empty());
  form_->AddDrive(QString::fromStdString(other));
  // Selects the drive just added, so the selected drive differs from the volume stored in the
  // form.
  form_->lstDriveList->setCurrentRow(form_->lstDriveList->count() - 1);
  items_->AppendRows(std::vector<TResultRow>(rows_));
  // With rb2, each output is named File_ plus its row index, as the expected File_1 and File_3
  // show.
  form_->rb2->setChecked(true);
  items_->SetChecked(1, true);
  items_->SetChecked(3, true);
  // The path box follows the directory list set in SetUp.
  EXPECT_EQ(form_->edtPath->text(), form_->dirlstDLB->currentDirectory());

  form_->btnRecover->click();
  // The click starts the worker and disables both buttons before returning. Both are checked
  // before any event is processed.
  EXPECT_FALSE(form_->btnRecover->isEnabled());
  EXPECT_FALSE(form_->btn2->isEnabled());
  ASSERT_TRUE(WaitForRecovery());

  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            QStringLiteral("文件数据恢复完成！\n共恢复 2 个文件到 %1。").arg(out_.path()));
  // Only the two ticked rows are written, and each must hash the same as the deleted file at its
  // index.
  EXPECT_EQ(QDir(out_.path()).entryList(QDir::Files), (QStringList{"File_1", "File_3"}));
  EXPECT_EQ(test::Sha256OfFile(out_.filePath("File_1").toStdString()), deleted_[1].sha256);
  EXPECT_EQ(test::Sha256OfFile(out_.filePath("File_3").toStdString()), deleted_[3].sha256);
  // The progress bar's range is the number of ticked rows, here 2, and the bar ends full.
  EXPECT_EQ(form_->pb1->maximum(), 2);
  EXPECT_EQ(form_->pb1->value(), 2);
  // Once the worker ends, scanning, recovering and both other buttons are enabled again, and the
  // recover button shows its idle text.
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
           form_->btnScan, form_->btnRecover, form_->btn1, form_->btn2})
    EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(form_->btnRecover->text(), QStringLiteral("恢复文件"));
}

TEST_F(RecoverFromFixtureTest, NoScanNoRecovery) {
  items_->AppendRows(std::vector<TResultRow>(rows_));
  items_->SetChecked(0, true);
  // An empty volume source stands for a window that has no scanned volume.
  form_->diskInfoVolume = {};
  // Even with a row ticked, the click gives the same message as nothing ticked, starts no worker
  // and writes no file.
  form_->btnRecover->click();
  EXPECT_EQ(RunningWorkerCount(), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("请勾选需要恢复的文件!"));
  EXPECT_TRUE(QDir(out_.path()).isEmpty());
}

TEST_F(RecoverFromFixtureTest, ClosingTheWindowDuringARecoveryEndsItSafely) {
  // Many rows, so that the window closes while the run is still going.
  std::vector<TResultRow> many;
  // 300 copies of the deleted rows make a run long enough to still be going when the window
  // closes.
  for (int k = 0; k < 300; ++k) many.insert(many.end(), rows_.begin(), rows_.end());
  items_->AppendRows(std::move(many));
  form_->chk1->click();
  form_->btnRecover->click();
  // The click starts exactly one worker before returning.
  ASSERT_EQ(RunningWorkerCount(), 1);
  QElapsedTimer timer;
  timer.start();
  // Waits, for up to 10 s, until the first file appears, so the close happens mid-run rather than
  // before the worker writes anything.
  while (QDir(out_.path()).isEmpty() && timer.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  form_.reset();  // FormDestroy waits for the worker, which ends after the file at hand
  EXPECT_EQ(RunningWorkerCount(), 0);
  // Fewer files than ticked rows shows that the run stopped early instead of finishing.
  EXPECT_LT(QDir(out_.path()).entryList(QDir::Files).size(), 300 * static_cast<int>(rows_.size()));
  // Closing mid-run shows no completion message.
  EXPECT_TRUE(messages_.empty());
}

// What a user does: scan, search, change the selected drive, restore.
TEST(RecoverWindowEndToEnd, ScanSearchRestoreFromTheScannedVolume) {
  // An end-to-end run: scan one image, tick a file by search, select the other image, then
  // recover.
  const QString names = QString::fromStdString(test::FixtureImage("names"));
  const QString demo = QString::fromStdString(test::FixtureImage("demo-volume"));
  if (names.isEmpty() || demo.isEmpty()) GTEST_SKIP() << "fixture volumes missing";
  std::string expectedSha;
  // The expected hash is that of the deleted "说明.txt". The test fails if the truth table has no
  // such row.
  for (const test::TruthRow& row : test::ReadTruthTable(test::FixtureTruthPath("names")))
    if (row.state == "deleted" && row.name == "说明.txt") expectedSha = row.sha256;
  ASSERT_FALSE(expectedSha.empty());
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());

  std::vector<QString> messages;
  SetMessageSink([&](const QString& text) { messages.push_back(text); });
  // ImageArguments is set before TMainForm is built, and the form then lists each image as a
  // drive, found below by its path.
  ImageArguments = {names, demo};
  auto form = std::make_unique<TMainForm>();
  // A drive is selected only if exactly one list item has the path as its text and also carries it
  // under kVolumePathRole.
  const auto select = [&](const QString& drive) {
    const auto found = form->lstDriveList->findItems(drive, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    ASSERT_EQ(found.first()->data(kVolumePathRole).toString(), drive);
    form->lstDriveList->setCurrentItem(found.first());
  };
  // Waits, for up to 30 s, until at least count messages have arrived and no worker is running. It
  // returns true only if exactly count arrived, so an extra message fails the step.
  const auto waitForMessage = [&](size_t count) {
    QElapsedTimer timer;
    timer.start();
    while ((messages.size() < count || RunningWorkerCount() > 0) && timer.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return messages.size() == count;
  };

  select(names);
  form->btnScan->click();
  ASSERT_TRUE(waitForMessage(1));
  // The scan of the names image must list more than 10 rows.
  ASSERT_GT(form->lv1->Items()->RowCount(), 10);

  form->edt1->setText(QStringLiteral("说明"));
  form->btn2->click();
  ASSERT_EQ(form->lv1->Items()->CheckedCount(), 1);
  select(demo);  // another volume selected after the scan
  ASSERT_TRUE(form->dirlstDLB->setDirectory(out.path()));
  form->btnRecover->click();
  ASSERT_TRUE(waitForMessage(2));

  EXPECT_EQ(messages[1],
            QStringLiteral("文件数据恢复完成！\n共恢复 1 个文件到 %1。").arg(out.path()));
  // No naming option is set here, and the recovered file keeps its scanned name, non-ASCII
  // characters included.
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("说明.txt")});
  EXPECT_EQ(test::Sha256OfFile(out.filePath(QStringLiteral("说明.txt")).toStdString()),
            expectedSha);
  // The form is destroyed before ImageArguments and the sink are cleared, so nothing it does while
  // closing uses them after they are reset.
  form.reset();
  ImageArguments.clear();
  SetMessageSink({});
}

// An image cut short after its MFT: the scan warns as it begins, the files
// past the end are unreadable, and their restore is not called whole.
TEST(RecoverWindowEndToEnd, AnImageCutShortIsSaidAtEachStep) {
  const std::string names = test::FixtureImage("names");
  if (names.empty()) GTEST_SKIP() << "fixture volume names missing";
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const QString cut = out.filePath(QStringLiteral("cut.img"));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(names), cut));
  // The copy is cut to 0x1B000 bytes (110592).
  ASSERT_TRUE(QFile::resize(cut, 0x1B000));
  // Restored files go into a subfolder so they stay apart from cut.img in the same temporary
  // directory.
  ASSERT_TRUE(QDir(out.path()).mkdir(QStringLiteral("restored")));
  std::vector<QString> messages;
  SetMessageSink([&](const QString& text) { messages.push_back(text); });
  ImageArguments = {cut};
  auto form = std::make_unique<TMainForm>();
  const auto waitForMessage = [&](size_t count) {
    QElapsedTimer timer;
    timer.start();
    while ((messages.size() < count || RunningWorkerCount() > 0) && timer.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return messages.size() == count;
  };
  form->lstDriveList->setCurrentRow(0);
  form->btnScan->click();
  // The scan produces two messages: the short-image warning when it begins, then the scan-complete
  // prompt.
  ASSERT_TRUE(waitForMessage(2));
  EXPECT_EQ(messages[0], QStringLiteral("镜像比卷短 16 MB，卷末尾的文件无法完整恢复。"));
  EXPECT_EQ(messages[1], QStringLiteral("扫描完成，请勾选文件，单击恢复文件!"));
  ResultListModel* items = form->lv1->Items();
  int unreadable = 0;
  for (int i = 0; i < items->RowCount(); ++i) {
    // Every row marked unreadable must carry a tooltip saying the image ends before that file's
    // data.
    if (items->Text(i, ResultListModel::kState) != QStringLiteral("无法读取")) continue;
    ++unreadable;
    EXPECT_EQ(items->data(items->index(i, ResultListModel::kState), Qt::ToolTipRole).toString(),
              QStringLiteral("镜像在此文件的数据之前结束"));
  }
  // Every deleted file whose data is not inside its record.
  EXPECT_EQ(unreadable, 10);

  // Every row is ticked, the unreadable ones included.
  form->chk1->click();
  ASSERT_TRUE(form->dirlstDLB->setDirectory(out.filePath(QStringLiteral("restored"))));
  form->btnRecover->click();
  ASSERT_TRUE(waitForMessage(3));
  // Only the start of the completion message is checked. It must report the same 10 files as
  // incomplete.
  EXPECT_TRUE(messages[2].startsWith(
      QStringLiteral("文件数据恢复完成！\n10 个文件的内容不完整：部分内容无法读取。\n共恢复 ")))
      << messages[2].toStdString();
  form.reset();
  ImageArguments.clear();
  SetMessageSink({});
}

// The third naming option: scan, tick all, keep the folder structure.
TEST(RecoverWindowEndToEnd, TheFolderTreeComesBackWithItsFilesTimes) {
  const QString reuse = QString::fromStdString(test::FixtureImage("reuse"));
  if (reuse.isEmpty()) GTEST_SKIP() << "fixture volume reuse missing";
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  std::vector<QString> messages;
  SetMessageSink([&](const QString& text) { messages.push_back(text); });
  ImageArguments = {reuse};
  auto form = std::make_unique<TMainForm>();
  const auto waitForMessage = [&](size_t count) {
    QElapsedTimer timer;
    timer.start();
    while ((messages.size() < count || RunningWorkerCount() > 0) && timer.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return messages.size() == count;
  };
  form->lstDriveList->setCurrentRow(0);
  form->btnScan->click();
  ASSERT_TRUE(waitForMessage(1));

  // The state and folder texts are searched as the other columns are.
  form->edt1->setText(QStringLiteral("部分覆盖"));
  form->btn2->click();
  ASSERT_EQ(form->lv1->Items()->CheckedCount(), 1);
  // The search makes the single match the current row.
  EXPECT_EQ(form->lv1->Items()->Row(form->lv1->currentIndex().row()).name,
            QStringLiteral("partly-reused.bin"));

  form->chk1->click();
  // rb3 keeps the folder structure, so each file is written under its path relative to the output
  // folder.
  form->rb3->click();
  ASSERT_TRUE(form->dirlstDLB->setDirectory(out.path()));
  // The time is taken before the recovery starts. Every restored file's modification time must be
  // earlier than it, which shows that times come from the volume and not from when the file was
  // written.
  const time_t started = ::time(nullptr);
  form->btnRecover->click();
  ASSERT_TRUE(waitForMessage(2));
  EXPECT_EQ(messages[1],
            QStringLiteral("文件数据恢复完成！\n其中 4 个文件的内容已被部分或全部覆盖。\n共恢复 %1 "
                           "个文件到 %2。")
                .arg(form->lv1->Items()->RowCount())
                .arg(out.path()));

  // Each deleted file in walk order must exist at its relative path. Only those marked intact are
  // compared by hash, since overwritten content cannot match.
  for (const test::TruthRow& truth :
       test::DeletedRowsInWalkOrder(test::FixtureTruthPath("reuse"))) {
    SCOPED_TRACE(truth.path);
    const QString path = out.filePath(QString::fromStdString(truth.path));
    ASSERT_TRUE(QFileInfo::exists(path));
    if (truth.content == "intact") {
      // encodeName converts the path, which may hold non-ASCII names, to the local 8-bit form that
      // the hashing helper opens.
      EXPECT_EQ(test::Sha256OfFile(QFile::encodeName(path).toStdString()), truth.sha256);
    }
    EXPECT_LT(QFileInfo(path).lastModified().toSecsSinceEpoch(), started);
  }
  form.reset();
  ImageArguments.clear();
  SetMessageSink({});
}

}  // namespace
}  // namespace tovrin

// The scan from the window, offscreen: the drive listing of images named on
// the command line, the scan command's three branches, a scan filling lv1,
// a stop request, and scans that end before their walk.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "ntfs/uNTFS.h"
#include "scan/ScanFlags.h"
#include "tests/support/Fixtures.h"
#include "tests/ui/ShownMainWindow.h"
#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"
#include "ui/uMain.h"
#include "ui/uZs.h"

namespace tovrin {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A row left from an earlier scan.
TResultRow OldRow() {
  TResultRow row;
  row.caption = QStringLiteral("0x1");
  return row;
}

class ScanWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    names_ = Q(test::FixtureImage("names"));
    ASSERT_FALSE(names_.isEmpty());
    ASSERT_TRUE(dir_.isValid());
    // The same volume with its signature in lower case: not NTFS.
    notNtfs_ = dir_.filePath("not-ntfs.img");
    ASSERT_TRUE(QFile::copy(names_, notNtfs_));
    QFile f(notNtfs_);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(3);
    f.write("ntfs", 4);
    f.close();

    SetMessageSink([this](const QString& text) { messages_.push_back(text); });
    ImageArguments = {names_, notNtfs_, dir_.filePath("absent.img")};
    form_ = test::ShowMainWindow();
  }
  void TearDown() override {
    test::CloseMainWindow(form_);
    ImageArguments.clear();
    SetMessageSink({});
    SetUiClosing(false);
    StopScan = false;
  }

  // The drive list's item of that volume, null when it is not listed.
  QListWidgetItem* ItemOf(const QString& volume) {
    QListWidgetItem* found = nullptr;
    for (int i = 0; i < form_->lstDriveList->count(); ++i) {
      QListWidgetItem* item = form_->lstDriveList->item(i);
      if (item->data(kVolumePathRole).toString() != volume) continue;
      EXPECT_EQ(found, nullptr) << "listed twice";
      found = item;
    }
    return found;
  }
  void Select(const QString& drive) {
    QListWidgetItem* item = ItemOf(drive);
    ASSERT_NE(item, nullptr);
    item->setSelected(true);
  }
  // Runs the event loop until no scan or recovery runs any more.
  bool WaitForWorkers() {
    QDeadlineTimer deadline(20000);
    while ((IsScanning || RunningWorkerCount() > 0) && !deadline.hasExpired())
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    return !IsScanning && RunningWorkerCount() == 0;
  }
  // A copy of a fixture volume whose MFT record 0 has lost its signature.
  QString CopyWithDamagedRecordZero(const std::string& fixture) {
    const QString copy = dir_.filePath(Q(fixture) + "-no-mft.img");
    const std::string image = test::FixtureImage(fixture);
    EXPECT_TRUE(QFile::copy(Q(image), copy));
    int64_t mft = 0;
    {
      VolumeFile volume(image);
      mft = MftOffsetOf(ReadBootSector(volume.Handle()));
    }
    QFile f(copy);
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(mft);
    f.write(QByteArray(4, '\0'));
    return copy;
  }
  // Runs the event loop until the scan has shown its end message.
  bool WaitForMessage() {
    QDeadlineTimer deadline(20000);
    while (messages_.empty() && !deadline.hasExpired())
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    while (RunningWorkerCount() > 0 && !deadline.hasExpired())
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    return !messages_.empty();
  }

  QTemporaryDir dir_;
  QString names_;
  QString notNtfs_;
  std::vector<QString> messages_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(ScanWindowTest, ListsTheNtfsImagesOfTheCommandLine) {
  TMainForm& f = *form_;
  EXPECT_NE(ItemOf(names_), nullptr);
  EXPECT_EQ(ItemOf(notNtfs_), nullptr);
  EXPECT_TRUE(f.lstDriveList->selectedItems().isEmpty());
  // Nothing is selected: the summary is no volume's, not the one probed last.
  EXPECT_EQ(f.lblDriveSerial->text(), QStringLiteral("序号:   未知"));
  EXPECT_EQ(f.lblDriveName->text(), QStringLiteral("驱动器名称: 未知"));
  // Selected: its own.
  Select(names_);
  VolumeFile volume(names_.toStdString());
  const QString serial = Q(SerialText(VolumeSerialOf(ReadBootSector(volume.Handle()))));
  EXPECT_EQ(f.lblDriveSerial->text(), QStringLiteral("序号: ") + serial);
  EXPECT_TRUE(f.lblDriveName->text().startsWith(QStringLiteral("驱动器名称: ")));
}

TEST_F(ScanWindowTest, TheScanReadsTheListedVolumeWhateverItsItemShows) {
  TMainForm& f = *form_;
  QListWidgetItem* item = ItemOf(names_);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->toolTip(), names_);  // the whole path, however the list cuts it
  item->setText(QStringLiteral("names.img 分区 1"));
  Select(names_);
  f.btnScan->click();
  ASSERT_TRUE(WaitForMessage());
  EXPECT_EQ(messages_, std::vector<QString>{QStringLiteral("扫描完成，请勾选文件，单击恢复文件!")});
  EXPECT_EQ(f.diskInfoVolume.path, names_.toStdString());
}

TEST_F(ScanWindowTest, ScanWithoutASelectionOnlySaysSo) {
  TMainForm& f = *form_;
  const QString delCount = f.lblDelCount->text();
  f.btnScan->click();
  EXPECT_EQ(messages_, std::vector<QString>{QStringLiteral(" 请于左上角，选择一个磁盘驱动器！")});
  EXPECT_FALSE(IsScanning);
  EXPECT_EQ(RunningWorkerCount(), 0);
  EXPECT_TRUE(f.btn2->isEnabled());
  EXPECT_EQ(f.lblDelCount->text(), delCount);
}

TEST_F(ScanWindowTest, ScanFillsTheListAndGivesTheCommandsBack) {
  TMainForm& f = *form_;
  Select(names_);
  f.btnScan->click();
  EXPECT_FALSE(f.btn2->isEnabled());
  ASSERT_TRUE(WaitForMessage());
  EXPECT_EQ(messages_, std::vector<QString>{QStringLiteral("扫描完成，请勾选文件，单击恢复文件!")});

  const auto expected = test::DeletedRowsInWalkOrder(test::FixtureTruthPath("names"));
  ResultListModel& items = *f.lv1->Items();
  ASSERT_EQ(items.RowCount(), static_cast<int>(expected.size()));
  for (int i = 0; i < items.RowCount(); ++i) {
    EXPECT_EQ(items.Caption(i), Q(expected[i].location));
    EXPECT_EQ(items.SubItem(i, 0), Q(expected[i].name));
    EXPECT_FALSE(items.IsChecked(i));
  }
  EXPECT_EQ(f.lblDelCount->text(), QStringLiteral("已删除数量：%1").arg(expected.size()));
  EXPECT_EQ(f.btnScan->text(), QStringLiteral("磁盘扫描"));
  EXPECT_TRUE(f.btnRecover->isEnabled());
  EXPECT_TRUE(f.btn1->isEnabled());
  EXPECT_TRUE(f.btn2->isEnabled());
  EXPECT_EQ(f.pb1->value(), f.pb1->maximum());
  EXPECT_GT(f.pb1->maximum(), 0);
  EXPECT_EQ(f.lblDriveName->text(), QStringLiteral("驱动器名称: 恢复测试"));
  EXPECT_EQ(f.diskInfo.BytesPerFileRecord, 1024u);
  EXPECT_EQ(f.diskInfoVolume.path, names_.toStdString());
  EXPECT_FALSE(IsScanning);
}

TEST_F(ScanWindowTest, StateAndFolderOfEachFileOnceTheWalkHasEnded) {
  // reuse: files other files took over, folders gone, orphans.
  TMainForm& f = *form_;
  const QString reuse = Q(test::FixtureImage("reuse"));
  ASSERT_FALSE(reuse.isEmpty());
  f.AddDrive(reuse);
  Select(reuse);
  f.btnScan->click();
  ASSERT_TRUE(WaitForMessage());
  // Sorted by name while it is shown: the details find their rows anyway.
  emit f.lv1->header()->sectionClicked(ResultListModel::kName);

  const auto expected = test::DeletedRowsInWalkOrder(test::FixtureTruthPath("reuse"));
  const ResultListModel& items = *f.lv1->Items();
  ASSERT_EQ(items.RowCount(), static_cast<int>(expected.size()));
  const std::map<std::string, QString> states = {{"intact", QStringLiteral("完好")},
                                                 {"partial", QStringLiteral("部分覆盖 50%")},
                                                 {"overwritten", QStringLiteral("已覆盖")}};
  for (const test::TruthRow& truth : expected) {
    SCOPED_TRACE(truth.path);
    int i = 0;
    while (i < items.RowCount() && items.Row(i).record != truth.record) ++i;
    ASSERT_LT(i, items.RowCount());
    EXPECT_EQ(items.Text(i, ResultListModel::kState), states.at(truth.content));
    const size_t slash = truth.path.rfind('/');
    EXPECT_EQ(items.Text(i, ResultListModel::kFolder),
              slash == std::string::npos ? QStringLiteral("/") : Q(truth.path.substr(0, slash)));
    const QVariant tip = items.data(items.index(i, ResultListModel::kState), Qt::ToolTipRole);
    EXPECT_EQ(tip.toString(), truth.nowIn.empty()
                                  ? QString()
                                  : QStringLiteral("现由此文件占用：") + Q(truth.nowIn));
  }
}

TEST_F(ScanWindowTest, SecondPressStopsTheScanInsteadOfStartingAnother) {
  TMainForm& f = *form_;
  Select(names_);
  f.lv1->Items()->AppendRow(OldRow());
  f.btnScan->click();
  // Before the worker has taken its first step: the press must stop this
  // scan, not start a second one.
  f.btnScan->click();
  EXPECT_TRUE(StopScan);
  EXPECT_TRUE(f.btn2->isEnabled());
  EXPECT_LE(RunningWorkerCount(), 1);
  ASSERT_TRUE(WaitForMessage());
  // The walk ended before its first record: the list was emptied, and the
  // message says the scan was stopped rather than finished.
  EXPECT_EQ(messages_, std::vector<QString>{QStringLiteral("扫描已停止。")});
  EXPECT_EQ(f.lv1->Items()->RowCount(), 0);
  EXPECT_EQ(f.pb1->value(), 0);
  EXPECT_EQ(f.btnScan->text(), QStringLiteral("磁盘扫描"));
  EXPECT_FALSE(IsScanning);
}

TEST_F(ScanWindowTest, RecoverPressBeforeTheWalkBeginsStartsNoRecovery) {
  TMainForm& f = *form_;
  Select(names_);
  f.btnScan->click();
  ASSERT_TRUE(WaitForMessage());
  messages_.clear();
  f.lv1->Items()->SetChecked(0, true);
  f.btnScan->click();
  // The recover button is still enabled until the walk begins; a press now
  // must not start a recovery beside the scan.
  ASSERT_TRUE(f.btnRecover->isEnabled());
  f.btnRecover->click();
  EXPECT_LE(RunningWorkerCount(), 1);
  ASSERT_TRUE(WaitForMessage());
  EXPECT_EQ(messages_, std::vector<QString>{QStringLiteral("扫描完成，请勾选文件，单击恢复文件!")});
  EXPECT_TRUE(f.btnScan->isEnabled());
}

TEST_F(ScanWindowTest, ClosingTheWindowMidScanEndsTheWorker) {
  Select(names_);
  form_->btnScan->click();
  EXPECT_EQ(RunningWorkerCount(), 1);
  form_.reset();  // waits for the worker, whose calls into the window now return at once
  EXPECT_EQ(RunningWorkerCount(), 0);
  EXPECT_FALSE(IsScanning);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ScanWindowTest, AScanThatEndsBeforeItsWalkSaysWhyAndGivesTheCommandsBack) {
  TMainForm& f = *form_;
  const QString noMft = CopyWithDamagedRecordZero("names");
  const QString gone = dir_.filePath("gone.img");
  ASSERT_TRUE(QFile::copy(names_, gone));
  // Listed by hand: the listing leaves out what is not NTFS or not there.
  for (const QString& drive : {notNtfs_, noMft, gone}) f.AddDrive(drive);
  ASSERT_TRUE(QFile::remove(gone));  // gone between the listing and the scan

  const struct {
    const char* what;
    QString drive;
    QString message;  // the whole message, or its beginning when it ends in a reason
  } cases[] = {
      {"cannot be opened", gone,
       QStringLiteral("无法打开该磁盘：") + QString::fromLocal8Bit(std::strerror(ENOENT))},
      {"not NTFS", notNtfs_, QStringLiteral("该卷不是 NTFS 文件系统。")},
      {"MFT record 0 damaged", noMft, QStringLiteral("无法读取该卷的 MFT：")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    f.lv1->Items()->Clear();
    f.lv1->Items()->AppendRow(OldRow());
    Select(c.drive);
    f.btnScan->click();
    EXPECT_FALSE(f.btn2->isEnabled());
    ASSERT_TRUE(WaitForMessage());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].startsWith(c.message)) << messages_[0].toStdString();
    EXPECT_FALSE(IsScanning);
    EXPECT_EQ(f.lv1->Items()->RowCount(), 1);  // the previous rows stay
    EXPECT_EQ(f.btnScan->text(), QStringLiteral("磁盘扫描"));
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{f.btnScan, f.btnRecover, f.btn1, f.btn2})
      EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
  }
  EXPECT_TRUE(f.lblDriveName->text().startsWith(QStringLiteral("驱动器名称: ")));
}

TEST_F(ScanWindowTest, AScanThatFailsBeforeItsWalkLeavesTheRowsWithTheirVolume) {
  TMainForm& f = *form_;
  const QString other = CopyWithDamagedRecordZero("demo-volume");
  f.AddDrive(other);
  std::string expectedSha;
  for (const test::TruthRow& row : test::ReadTruthTable(test::FixtureTruthPath("names")))
    if (row.state == "deleted" && row.name == "说明.txt") expectedSha = row.sha256;
  ASSERT_FALSE(expectedSha.empty());

  Select(names_);
  f.btnScan->click();
  ASSERT_TRUE(WaitForMessage());
  const int rows = f.lv1->Items()->RowCount();
  f.edt1->setText(QStringLiteral("说明"));
  f.btn2->click();
  ASSERT_EQ(f.lv1->Items()->CheckedCount(), 1);

  // Another volume whose MFT cannot be read: its scan ends before the walk.
  Select(other);
  f.btnScan->click();
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(f.lv1->Items()->RowCount(), rows);
  EXPECT_EQ(f.diskInfoVolume.path, names_.toStdString());

  // The rows left are those of the first volume, and a restore reads them there.
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  ASSERT_TRUE(f.dirlstDLB->setDirectory(out.path()));
  f.btnRecover->click();
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("说明.txt")});
  EXPECT_EQ(test::Sha256OfFile(out.filePath(QStringLiteral("说明.txt")).toStdString()),
            expectedSha);
}

}  // namespace
}  // namespace tovrin

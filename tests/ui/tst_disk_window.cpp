// The window with whole disks, offscreen: the NTFS partitions of a disk image
// and of a block device the system read no table of listed as drives of
// their own, the rights line for a user who may open no disk (the window
// started again with its privileges dropped), the restart command through
// pkexec, and the target check before a recovery starts (root only).

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstdio>
#include <memory>

#include "ntfs/uNTFS.h"
#include "recover/uRecoverThread.h"
#include "scan/ScanFlags.h"
#include "tests/support/DiskBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/ProgramForUser.h"
#include "tests/ui/ShownMainWindow.h"
#include "ui/AdminRelaunch.h"
#include "ui/ShowMessage.h"
#include "ui/UiThreadCall.h"
#include "ui/uMain.h"

namespace tovrin {
namespace {

// Converts std::string paths and fixture text into QString so they can be compared with widget
// text.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Fixture for the whole-disk window: it records messages and questions through the sinks, owns the
// window, and resets the globals the window reads so that each test starts from none.
class DiskWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every message the window would show is recorded instead, in order, so tests can count the
    // messages and compare their text.
    SetMessageSink([this](const QString& text) { messages_.push_back(text); });
    // Questions are recorded too and answered with answer_, which is read at the moment of asking,
    // so a test can change the answer between two clicks.
    SetQuestionSink([this](const QString& text) {
      questions_.push_back(text);
      return answer_;
    });
  }
  void TearDown() override {
    // Closes only a window this test opened; tests that skip before Open leave form_ null.
    if (form_) test::CloseMainWindow(form_);
    ImageArguments.clear();
    SetMessageSink({});
    SetQuestionSink({});
    // StopScan is a global flag; resetting it keeps a stop requested in one test from cutting
    // short the next test's scan.
    StopScan = false;
  }
  void Open(const QStringList& images) {
    // ImageArguments must be set before the window is shown, because the window lists those images
    // among its drives when it is built; an empty list leaves only the system's devices.
    ImageArguments = images;
    form_ = test::ShowMainWindow();
  }
  // The drive list's items whose volume lies in that path, in list order.
  std::vector<QListWidgetItem*> ItemsOf(const std::string& path) {
    std::vector<QListWidgetItem*> items;
    for (int i = 0; i < form_->lstDriveList->count(); ++i) {
      QListWidgetItem* item = form_->lstDriveList->item(i);
      // Matches on the path of the VolumeSource stored in the item. Every partition of one image
      // or device is found this way, while partition nodes of a device have their own paths and
      // are not.
      if (item->data(kVolumeSourceRole).value<VolumeSource>().path == path) items.push_back(item);
    }
    return items;
  }
  bool WaitForWorkers() {
    QElapsedTimer timer;
    timer.start();
    // Polls for up to 30 seconds, handling events in 20 ms slices so that results workers post to
    // the UI thread are delivered while waiting.
    while ((IsScanning || RunningWorkerCount() > 0) && timer.elapsed() < 30000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass delivers anything queued as the last worker ended, and then the state is
    // checked again for the result.
    QApplication::processEvents();
    return !IsScanning && RunningWorkerCount() == 0;
  }
  // The rows a scan of the names fixture gives, all checked, as if scanned from `volume`.
  void RowsOfNamesFrom(const VolumeSource& volume) {
    // The rows and geometry come from the names fixture whatever `volume` is, so a restore then
    // reads that volume with names' layout; the tests pass a device that holds a copy of names.
    const std::string image = test::FixtureImage("names");
    form_->diskInfo = *test::GeometryOf(image);
    form_->diskInfoVolume = volume;
    std::vector<TResultRow> rows;
    for (const test::TruthRow& row :
         test::DeletedRowsInWalkOrder(test::FixtureTruthPath("names"))) {
      TResultRow r;
      r.caption = Q(row.location);
      r.name = Q(row.name);
      rows.push_back(r);
    }
    // Appended straight to the result model, so no scan runs and no worker is left behind; every
    // row is checked so that a restore has something to do.
    form_->lv1->Items()->AppendRows(std::move(rows));
    form_->lv1->Items()->SetAllChecked(true);
  }

  std::unique_ptr<TMainForm> form_;
  std::vector<QString> messages_;
  std::vector<QString> questions_;
  bool answer_ = false;
};

TEST_F(DiskWindowTest, EachNtfsPartitionOfAnImageIsADrive) {
  const test::FixtureDisk disk = test::MakeFixtureDisk(test::FixtureDiskLayout::Mbr);
  // An empty path means the fixture disk could not be built, and the test is skipped rather than
  // failed.
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  Open({Q(disk.file.Path())});
  const std::vector<QListWidgetItem*> items = ItemsOf(disk.file.Path());
  ASSERT_EQ(items.size(), 2u) << "partitions 1 and 5; 2 and the extended 3 hold no NTFS";
  const QString name = QFileInfo(Q(disk.file.Path())).fileName();
  for (size_t i = 0; i < items.size(); ++i) {
    const test::FixturePartition& p = disk.volumes[i];
    // Each item's text is the image's file name, the partition word and the number from the table,
    // e.g. "disk.img 分区 5" for the logical partition.
    EXPECT_EQ(items[i]->text(), name + QStringLiteral(" 分区 ") + QString::number(p.number));
    EXPECT_EQ(items[i]->toolTip(), Q(disk.file.Path()));
    EXPECT_EQ(items[i]->data(kVolumeSourceRole).value<VolumeSource>(),
              (VolumeSource{disk.file.Path(), p.firstByte, p.bytes, p.number}));
  }
  // pnlRights is the rights line; it must stay hidden when the listed drives come from images.
  EXPECT_FALSE(form_->pnlRights->isVisible()) << "images need no rights";

  // A scan of partition 5 lists the demo volume's files and restores from it.
  form_->lstDriveList->setCurrentItem(items[1]);
  form_->btnScan->click();
  ASSERT_TRUE(WaitForWorkers());
  // The one message is the end-of-scan report; a second message would mean an error during the
  // scan.
  ASSERT_EQ(messages_.size(), 1u);
  const auto truth = test::DeletedRowsInWalkOrder(test::FixtureTruthPath("demo-volume"));
  ASSERT_EQ(form_->lv1->Items()->RowCount(), static_cast<int>(truth.size()));
  // The window records which volume the rows came from; the restore check compares targets against
  // it.
  EXPECT_EQ(form_->diskInfoVolume, items[1]->data(kVolumeSourceRole).value<VolumeSource>());
  QTemporaryDir out;
  ASSERT_TRUE(form_->dirlstDLB->setDirectory(out.path()));
  // Only the first row is ticked, so the report counts exactly one file.
  form_->lv1->Items()->SetChecked(0, true);
  form_->btnRecover->click();
  ASSERT_TRUE(WaitForWorkers());
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1],
            QStringLiteral("文件数据恢复完成！\n共恢复 1 个文件到 %1。").arg(out.path()));
  // The question sink was never called, because the target is an ordinary directory and not on the
  // image being scanned.
  EXPECT_TRUE(questions_.empty()) << "an image's partition: another directory is no risk";
  // The restored file's SHA-256 must equal the fixture's truth, so the bytes were read from
  // partition 5 at its offset.
  EXPECT_EQ(test::Sha256OfFile(out.filePath(Q(truth[0].name)).toStdString()), truth[0].sha256);
}

// The kernels here read no partition table: a loop device of a whole disk has
// no partition nodes until partx adds them, and then it is not listed twice.
TEST_F(DiskWindowTest, AWholeDeviceIsReadThroughItsTableUnlessTheSystemListsItsPartitions) {
  const test::FixtureDisk disk = test::MakeFixtureDisk(test::FixtureDiskLayout::Gpt);
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  test::LoopDevice loop(disk.file.Path());
  // Attaching a loop device can fail; Why() gives the reason, and the test is skipped.
  if (loop.Path().empty()) GTEST_SKIP() << loop.Why();
  // With no images, only the system's block devices are listed, and the loop device is among them.
  Open({});
  std::vector<QListWidgetItem*> items = ItemsOf(loop.Path());
  ASSERT_EQ(items.size(), 2u);
  // GPT partitions 1 and 3 hold NTFS. Because no nodes exist yet, the items are named by the
  // device path and the partition number.
  EXPECT_EQ(items[0]->text(), Q(loop.Path()) + QStringLiteral(" 分区 1"));
  EXPECT_EQ(items[1]->text(), Q(loop.Path()) + QStringLiteral(" 分区 3"));

  if (!loop.AddPartitionNodes()) GTEST_SKIP() << loop.Why();
  // Refills the list after the partition nodes are added, so that the new nodes are seen.
  form_->FillDriveList();
  EXPECT_TRUE(ItemsOf(loop.Path()).empty()) << "the system lists its partitions itself";
  for (int number : {1, 3}) {
    items = ItemsOf(loop.PartitionPath(number));
    ASSERT_EQ(items.size(), 1u) << number;
    // A partition node is listed under its own path, with no partition suffix.
    EXPECT_EQ(items[0]->text(), Q(loop.PartitionPath(number)));
  }
}

TEST_F(DiskWindowTest, ARestoreOntoTheScannedVolumeIsRefusedBeforeItStarts) {
  test::TempDir dir;
  // The test mounts and may write to this image, so it uses a copy rather than the shared fixture.
  const std::string image = dir / "names.img";
  test::WriteWholeFile(image, test::ReadWholeFile(test::FixtureImage("names")));
  test::LoopDevice loop(image);
  if (loop.Path().empty()) GTEST_SKIP() << loop.Why();
  test::NtfsMount mount(loop.Path());
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  Open({});
  // A VolumeSource with only a path stands for the whole device at offset zero, which is the same
  // volume the mount shows.
  RowsOfNamesFrom({loop.Path()});
  // Taken before the click, so the comparison at the end shows that nothing was written to the
  // scanned volume.
  const std::vector<std::string> before = test::ListDir(mount.Path());
  ASSERT_TRUE(form_->dirlstDLB->setDirectory(Q(mount.Path())));
  form_->btnRecover->click();
  // The check runs before any worker starts: no worker is running right after the click.
  EXPECT_EQ(RunningWorkerCount(), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            QStringLiteral("目标目录位于正在扫描的磁盘分区上，恢复会覆盖待恢复的数据，"
                           "请选择其他磁盘上的目录。"));
  // Both buttons are enabled again, so the user can choose another directory and try again.
  EXPECT_TRUE(form_->btnRecover->isEnabled());
  EXPECT_TRUE(form_->btn2->isEnabled());
  EXPECT_EQ(test::ListDir(mount.Path()), before);
}

TEST_F(DiskWindowTest, AnotherPartitionOfTheScannedDiskAsksFirst) {
  const test::FixtureDisk disk = test::MakeFixtureDisk(test::FixtureDiskLayout::Mbr);
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  test::LoopDevice loop(disk.file.Path());
  if (loop.Path().empty()) GTEST_SKIP() << loop.Why();
  if (!loop.AddPartitionNodes()) GTEST_SKIP() << loop.Why();
  test::NtfsMount mount(loop.PartitionPath(5));
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  Open({});
  const test::FixturePartition& names = disk.volumes[0];
  // The scanned volume is partition 1, given as the whole device plus its offset, length and
  // number; the target is mounted from partition 5 of the same device.
  RowsOfNamesFrom({loop.Path(), names.firstByte, names.bytes, 1});
  ASSERT_TRUE(form_->dirlstDLB->setDirectory(Q(mount.Path())));
  const size_t entries = test::ListDir(mount.Path()).size();

  // Declining leaves no worker, no message, and the directory's entry count unchanged.
  answer_ = false;
  form_->btnRecover->click();
  EXPECT_EQ(RunningWorkerCount(), 0);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0], TargetOnScannedDiskQuestion());
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(test::ListDir(mount.Path()).size(), entries);

  // When the answer is yes, the question is asked again on this click and the worker then restores
  // without asking, so two questions are asked in all.
  answer_ = true;
  form_->btnRecover->click();
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(questions_.size(), 2u) << "asked again, once, and not by the worker";
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].startsWith(QStringLiteral("文件数据恢复完成！\n共恢复 ")));
  EXPECT_TRUE(messages_[0].endsWith(QStringLiteral(" 个文件到 %1。").arg(Q(mount.Path()))));
  // There are more entries than before, so the restored files landed on partition 5.
  EXPECT_GT(test::ListDir(mount.Path()).size(), entries);
}

TEST(AdministratorRelaunch, KeepsTheImagesAndTheDisplay) {
  // Built from scratch rather than copied from the system, so the result depends only on these
  // values.
  QProcessEnvironment env;
  env.insert("DISPLAY", ":96");
  env.insert("XAUTHORITY", "/home/u/.Xauthority");
  env.insert("LD_PRELOAD", "/tmp/evil.so");
  const QString cwd = QDir::currentPath();
  // For a build that is not installed (false), the relaunch runs through env to carry DISPLAY and
  // XAUTHORITY, and LD_PRELOAD does not appear in the arguments. A relative image path is made
  // absolute against the current directory, e.g. "disk.img" becomes cwd + "/disk.img", while an
  // absolute one, spaces included, passes unchanged as a single argument.
  auto command = AdministratorRelaunch("/usr/bin/pkexec", "/opt/build/tovrin", false,
                                       {"disk.img", "/srv/b c.img"}, env);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, "/usr/bin/pkexec");
  EXPECT_EQ(command->arguments,
            (QStringList{"env", "DISPLAY=:96", "XAUTHORITY=/home/u/.Xauthority",
                         "/opt/build/tovrin", cwd + "/disk.img", "/srv/b c.img"}));
  // The installed program: its polkit action keeps the display itself.
  command = AdministratorRelaunch("/usr/bin/pkexec", "/usr/bin/tovrin", true, {}, env);
  ASSERT_TRUE(command);
  // When installed and given no images, only the program path follows pkexec.
  EXPECT_EQ(command->arguments, QStringList{"/usr/bin/tovrin"});
  // An empty pkexec path yields no command.
  EXPECT_FALSE(AdministratorRelaunch("", "/usr/bin/tovrin", true, {}, env));
}

// The window as a user who may open no disk: the test starts itself again
// with its privileges dropped to nobody's, and that copy reports the window.
TEST(RightsHint, AUserWhoMayOpenNoDiskIsToldWhatToDo) {
  // Only root can change the child's user and group, so other users skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "dropping privileges needs root";
  bool devices = false;
  for (const QString& name : QDir("/sys/class/block").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    devices = devices || (!name.startsWith("ram") && !name.startsWith("loop"));
  if (!devices) GTEST_SKIP() << "no block device here to be refused";
  // The checkout may lie where nobody cannot enter: a copy, then.
  const test::ProgramForUser program(QCoreApplication::applicationFilePath().toStdString(), 65534,
                                     65534);
  if (program.Path().empty()) GTEST_SKIP() << program.Why();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // TOVRIN_RIGHTS_PROBE makes main run ReportRights instead of the tests.
  env.insert("TOVRIN_RIGHTS_PROBE", "1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("XDG_RUNTIME_DIR");
  child.setProcessEnvironment(env);
  // Runs in the child after fork and before exec. The supplementary groups and the gid are dropped
  // first, while the process is still root, because after setuid they could not be changed. Any
  // failure exits with 99, which fails the exit-code check below and prints the child's stderr.
  child.setChildProcessModifier([] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(99);
  });
  child.setWorkingDirectory("/");
  child.start(QString::fromStdString(program.Path()), {});
  ASSERT_TRUE(child.waitForFinished(60000));
  ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  const QString report = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
  // AdministratorRelaunch({}) has a value when a relaunch command can be built here; that decides
  // whether the button shows and which text the line gives.
  const bool pkexec = AdministratorRelaunch({}).has_value();
  EXPECT_EQ(report, QStringLiteral("hint=1 button=%1 text=%2")
                        .arg(pkexec ? 1 : 0)
                        .arg(pkexec ? QStringLiteral("读取磁盘需要管理员权限。")
                                    : QStringLiteral("读取磁盘需要管理员权限：请以 root "
                                                     "身份运行，或加入 disk 组。")));

  // With the rights, no line.
  ImageArguments.clear();
  auto form = test::ShowMainWindow();
  EXPECT_FALSE(form->pnlRights->isVisible());
  test::CloseMainWindow(form);
}

// The copy started by the test above: the window's rights line, on stdout.
int ReportRights() {
  // Runs in the child with dropped privileges; the window checks device access as it is built.
  auto form = test::ShowMainWindow();
  // Prints one line of three fields, which the parent trims and compares whole.
  std::printf("hint=%d button=%d text=%s\n", form->pnlRights->isVisible() ? 1 : 0,
              form->btnRunAsAdmin->isVisible() ? 1 : 0,
              form->lblRights->text().toUtf8().constData());
  test::CloseMainWindow(form);
  return 0;
}

}  // namespace
}  // namespace tovrin

int main(int argc, char** argv) {
  // The platform is chosen when QApplication is constructed, so the default must be set before
  // that; a platform that is already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tovrin");
  // The probe copy reports and returns before Google Test is initialised, so it runs no tests.
  if (qEnvironmentVariableIsSet("TOVRIN_RIGHTS_PROBE")) return tovrin::ReportRights();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

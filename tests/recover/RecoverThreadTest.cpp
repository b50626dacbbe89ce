// The recovery run against fixture volumes, through a window that the test
// plays: rows, check marks, options and the buttons the run touches.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "ntfs/uNTFS.h"
#include "recover/uRecoverThread.h"
#include "tests/support/DiskBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

struct FakeRow {
  QString caption;
  QString name;
  bool checked = false;
  QString folder;
  uint64_t lostClusters = 0;
};

class FakeRecoverWindow : public RecoverWindow {
 public:
  std::vector<FakeRow> rows;
  std::string directory;
  bool rb1 = true;
  bool rb3 = false;
  int progressMax = -1, progressMin = -1, progressPosition = -1;
  std::map<RecoverButton, bool> enabled;
  std::vector<std::pair<RecoverButton, bool>> buttonChanges;
  QString recoverCaption;
  std::vector<QString> messages;
  std::vector<std::string> targets;
  // Called when the run looks at a row's check mark, to change things mid-run.
  std::function<void(int)> onReachRow;
  // The answer to a target on the scanned disk, and the directories asked about.
  bool goOnOnScannedDisk = true;
  std::vector<std::string> askedAbout;

  int RowCount() override { return static_cast<int>(rows.size()); }
  bool IsChecked(int i) override {
    if (onReachRow) onReachRow(i);
    return rows[i].checked;
  }
  QString Caption(int i) override { return rows[i].caption; }
  QString SubItem0(int i) override { return rows[i].name; }
  bool IsRb1Checked() override { return rb1 && !rb3; }
  bool IsRb3Checked() override { return rb3; }
  QString Folder(int i) override { return rows[i].folder; }
  uint64_t LostClusters(int i) override { return rows[i].lostClusters; }
  std::string TargetDirectory() override { return directory; }
  void SetProgressMax(int v) override { progressMax = v; }
  void SetProgressMin(int v) override { progressMin = v; }
  void SetProgressPosition(int v) override { progressPosition = std::min(v, progressMax); }
  int ProgressPosition() override { return progressPosition; }
  void SetButtonEnabled(RecoverButton b, bool on) override {
    enabled[b] = on;
    buttonChanges.emplace_back(b, on);
  }
  void SetRecoverCaption(const QString& c) override { recoverCaption = c; }
  void ShowMessage(const QString& text) override { messages.push_back(text); }
  void RowFinished(const CheckedRow&, const std::string& target, const RecoverResult& r) override {
    targets.push_back(r.written() ? target : std::string());
  }
  bool AcceptTargetOnScannedDisk(const std::string& dir, const TargetCheck& check) override {
    EXPECT_EQ(check.place, TargetPlace::SameDisk);
    askedAbout.push_back(dir);
    return goOnOnScannedDisk;
  }
};

QByteArray Sha256OfFile(const QString& path) {
  return QByteArray::fromStdString(test::Sha256OfFile(path.toStdString()));
}

// Every entry of a directory, names only.
std::set<QString> Entries(const QString& dir) {
  const QStringList list =
      QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  return {list.begin(), list.end()};
}

class RecoverThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = test::FixtureImage("names");
    if (image_.empty()) GTEST_SKIP() << "fixture volume names is missing";
    for (const test::TruthRow& row : test::ReadTruthTable(test::FixtureTruthPath("names")))
      if (row.state == "deleted") deleted_.push_back(row);
    ASSERT_GE(deleted_.size(), 7u);
    const std::optional<TDISK_INFORMATION> geometry = test::GeometryOf(image_);
    ASSERT_TRUE(geometry);
    geometry_ = *geometry;
    ASSERT_TRUE(tmp_.isValid());
    out_ = tmp_.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out_));
    window_.directory = QFile::encodeName(out_).toStdString();
  }

  // The deleted rows in truth-table order, checked as asked.
  void AddRows(const std::vector<int>& checkedPositions = {}, bool all = false) {
    for (size_t i = 0; i < deleted_.size(); ++i) {
      const bool checked = all || std::find(checkedPositions.begin(), checkedPositions.end(),
                                            static_cast<int>(i)) != checkedPositions.end();
      window_.rows.push_back({QString::fromStdString(deleted_[i].location),
                              QString::fromStdString(deleted_[i].name),
                              checked,
                              {},
                              0});
    }
  }

  RecoverSummary Run(int fileCount) {
    TRecoverThread worker(image_, fileCount, geometry_);
    return worker.Execute(window_);
  }

  QByteArray Sha(int truthRow) const {
    return QByteArray::fromStdString(deleted_[truthRow].sha256);
  }

  std::string image_;
  std::vector<test::TruthRow> deleted_;
  TDISK_INFORMATION geometry_{};
  QTemporaryDir tmp_;
  QString out_;
  FakeRecoverWindow window_;
};

TEST_F(RecoverThreadTest, AllRowsUnderTheirRecordedNamesNothingLost) {
  AddRows({}, true);
  const int count = static_cast<int>(deleted_.size());
  const RecoverSummary summary = Run(count);

  EXPECT_EQ(summary.written, count);
  EXPECT_EQ(summary.failed, 0);
  EXPECT_EQ(window_.progressMax, count);
  EXPECT_EQ(window_.progressMin, 0);
  EXPECT_EQ(window_.progressPosition, count);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0], QStringLiteral("文件数据恢复完成！"));

  // Every row's content is there exactly once; the two notes.txt both survive.
  std::multiset<QByteArray> expected, found;
  for (int i = 0; i < count; ++i) expected.insert(Sha(i));
  for (const QString& name : Entries(out_)) found.insert(Sha256OfFile(out_ + "/" + name));
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(Entries(out_).count("notes.txt"));
  EXPECT_TRUE(Entries(out_).count("notes (1).txt"));
  EXPECT_TRUE(Entries(out_).count(QStringLiteral("假期照片.jpg")));
}

TEST_F(RecoverThreadTest, CommandStatesAroundTheRun) {
  AddRows({0}, false);
  Run(1);
  using B = RecoverButton;
  const std::vector<std::pair<B, bool>> expected{{B::Scan, false},
                                                 {B::Recover, true},
                                                 {B::Scan, true},
                                                 {B::Appreciation, true},
                                                 {B::Search, true}};
  EXPECT_EQ(window_.buttonChanges, expected);
  EXPECT_EQ(window_.recoverCaption, QStringLiteral("恢复文件"));
}

TEST_F(RecoverThreadTest, AssignedNamesFollowListPositionsEvenWhenSorted) {
  AddRows();
  std::reverse(window_.rows.begin(), window_.rows.end());  // as after a sort
  window_.rows[1].checked = window_.rows[3].checked = true;
  window_.rb1 = false;
  const RecoverSummary summary = Run(2);

  EXPECT_EQ(summary.written, 2);
  EXPECT_EQ(Entries(out_), (std::set<QString>{"File_1", "File_3"}));
  const int last = static_cast<int>(deleted_.size()) - 1;
  EXPECT_EQ(Sha256OfFile(out_ + "/File_1"), Sha(last - 1));
  EXPECT_EQ(Sha256OfFile(out_ + "/File_3"), Sha(last - 3));
  EXPECT_EQ(window_.progressMax, 2);
  EXPECT_EQ(window_.progressPosition, 2);
}

TEST_F(RecoverThreadTest, OptionsDirectoryAndCheckMarksAreReadWhenARowIsReached) {
  AddRows({0, 1, 2, 4});
  const QString second = tmp_.filePath("second");
  ASSERT_TRUE(QDir().mkpath(second));
  window_.onReachRow = [&](int i) {
    if (i == 2) {
      window_.directory = second.toStdString() + "/";  // a directory ending in the separator
      window_.rb1 = false;
      window_.rows[3].checked = true;   // ahead of the run: restored
      window_.rows[4].checked = false;  // ahead of the run: not restored
      window_.rows[0].checked = false;  // behind it: changes nothing
    }
  };
  const RecoverSummary summary = Run(4);

  EXPECT_EQ(summary.written, 4);
  EXPECT_EQ(Entries(out_), (std::set<QString>{QString::fromStdString(deleted_[0].name),
                                              QString::fromStdString(deleted_[1].name)}));
  EXPECT_EQ(Entries(second), (std::set<QString>{"File_2", "File_3"}));
  EXPECT_EQ(window_.targets[2], (second + "/File_2").toStdString());
  EXPECT_EQ(window_.progressPosition, 4);
}

TEST_F(RecoverThreadTest, CraftedNamesWriteOnlyDirectlyInsideTheTarget) {
  const std::vector<QString> names{"../x",        "/abs", "..", "", QString("a\nb") + QChar(0xD800),
                                   "sub/../../y", "."};
  for (size_t i = 0; i < names.size(); ++i)
    window_.rows.push_back(
        {QString::fromStdString(deleted_[i % deleted_.size()].location), names[i], true, {}, 0});
  const RecoverSummary summary = Run(static_cast<int>(names.size()));

  EXPECT_EQ(summary.failed, 0);
  EXPECT_EQ(Entries(tmp_.path()), std::set<QString>{"out"});
  EXPECT_EQ(Entries(out_),
            (std::set<QString>{".._x", "_abs", "File_2", "File_3", QString("a_b") + QChar(0xFFFD),
                               "sub_.._.._y", "File_6"}));
  for (const QString& name : Entries(out_)) {
    struct stat st;
    ASSERT_EQ(::lstat((out_ + "/" + name).toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name.toStdString();
  }
}

TEST_F(RecoverThreadTest, TakenNamesGetNumbersAndNoFileIsReplaced) {
  // Rows 0 and 1 carry the same recorded name; the user already has that file.
  const QString name = QString::fromStdString(deleted_[1].name);
  window_.rows.push_back({QString::fromStdString(deleted_[0].location), name, true, {}, 0});
  window_.rows.push_back({QString::fromStdString(deleted_[1].location), name, true, {}, 0});
  QFile mine(out_ + "/" + name);
  ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
  mine.write("mine");
  mine.close();
  QFile assigned(out_ + "/File_0");
  ASSERT_TRUE(assigned.open(QIODevice::WriteOnly));
  assigned.close();

  EXPECT_EQ(Run(2).written, 2);
  window_.rb1 = false;
  window_.rows[1].checked = false;
  EXPECT_EQ(Run(1).written, 1);

  const QFileInfo info(name);
  const QString numbered = info.completeBaseName() + " (%1)." + info.suffix();
  EXPECT_EQ(Sha256OfFile(out_ + "/" + name),
            QCryptographicHash::hash("mine", QCryptographicHash::Sha256).toHex());
  EXPECT_EQ(Sha256OfFile(out_ + "/" + numbered.arg(1)), Sha(0));
  EXPECT_EQ(Sha256OfFile(out_ + "/" + numbered.arg(2)), Sha(1));
  EXPECT_EQ(QFileInfo(out_ + "/File_0").size(), 0);
  EXPECT_EQ(Sha256OfFile(out_ + "/File_0 (1)"), Sha(0));
}

TEST_F(RecoverThreadTest, RowsThatWriteNothingChangeTheCompletionMessage) {
  AddRows({0, 1, 2});
  window_.rows[1].caption = "0xZZ";
  Run(3);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0],
            QStringLiteral("文件数据恢复完成！\n已恢复 2 个文件，1 个文件未能恢复。\n"
                           "原因：记录位置无效（0xZZ）"));

  // A target that is no directory: nothing can be written, the run still ends,
  // and the message no longer says the recovery was done.
  window_.messages.clear();
  window_.directory = tmp_.filePath("missing").toStdString();
  const RecoverSummary summary = Run(3);
  EXPECT_EQ(summary.written, 0);
  EXPECT_EQ(summary.failed, 3);
  EXPECT_EQ(window_.progressPosition, 3);
  EXPECT_EQ(window_.messages[0],
            QStringLiteral(
                "文件数据恢复失败！\n已恢复 0 个文件，3 个文件未能恢复。\n原因：目录不存在（") +
                tmp_.filePath("missing") + QStringLiteral("）"));
  EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(window_.directory.c_str())));
  EXPECT_EQ(Entries(tmp_.path()), std::set<QString>{"out"});
}

TEST_F(RecoverThreadTest, FilesWithUnreadablePartsAreCountedApart) {
  // An image cut short after its MFT, as a disk that fails there reads: the
  // clusters of the files are gone and their content comes back as zeros.
  const std::string cut = QFile::encodeName(tmp_.filePath("cut.img")).toStdString();
  ASSERT_TRUE(std::filesystem::copy_file(image_, cut));
  std::filesystem::resize_file(cut, 0x1A000);
  AddRows({1, 2, 3});  // small.txt (resident), one-cluster.bin, two-clusters.dat
  const RecoverSummary summary = TRecoverThread(cut, 3, geometry_).Execute(window_);

  EXPECT_EQ(summary.written, 3);
  EXPECT_EQ(summary.failed, 0);
  EXPECT_EQ(summary.zeroFilled, 2);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0],
            QStringLiteral("文件数据恢复完成！\n2 个文件的内容不完整：部分内容无法读取。"));
  EXPECT_EQ(Sha256OfFile(out_ + "/small.txt"), Sha(1)) << "a resident content is whole";
}

TEST(RecoverCompletionMessage, SaysWhyTheFirstFailedRowFailedInPlainWords) {
  const auto failure = [](RecoverStatus status, std::string detail) {
    RecoverResult result;
    result.status = status;
    result.detail = std::move(detail);
    return RecoverFailure{result, "0x14800", "/mnt/usb", "/dev/sdb1"};
  };
  // As TargetFile words the errors: what it was doing, then the system's
  // text; the number behind it travels beside.
  const auto targetError = [&](int error, const char* what =
                                              "cannot create a file in the "
                                              "target directory") {
    RecoverFailure f =
        failure(RecoverStatus::TargetFailed, std::string(what) + ": " + std::strerror(error));
    f.result.systemError = error;
    return f;
  };
  const struct {
    const char* what;
    RecoverFailure failure;
    QString reason;
  } cases[] = {
      {"permission", targetError(EACCES), "原因：权限不足（/mnt/usb）"},
      {"not permitted", targetError(EPERM), "原因：权限不足（/mnt/usb）"},
      {"full", targetError(ENOSPC, "write"), "原因：磁盘空间不足（/mnt/usb）"},
      {"read-only", targetError(EROFS), "原因：只读文件系统（/mnt/usb）"},
      {"no directory", targetError(ENOENT, "cannot open the target directory"),
       "原因：目录不存在（/mnt/usb）"},
      {"other errors in the system's words", targetError(EIO),
       QStringLiteral("原因：") + QString::fromLocal8Bit(std::strerror(EIO)) + "（/mnt/usb）"},
      {"record reused", failure(RecoverStatus::NotDeleted, ""),
       "原因：该记录已被重新使用（0x14800）"},
      {"volume gone", failure(RecoverStatus::VolumeNotOpened, "/dev/sdb1"),
       "原因：无法打开磁盘（/dev/sdb1）"},
  };
  for (const auto& c : cases) EXPECT_EQ(RecoverFailureReason(c.failure), c.reason) << c.what;

  RecoverSummary summary;
  summary.written = 0;
  summary.failed = 6;
  summary.firstFailure = cases[0].failure;
  EXPECT_EQ(RecoverCompletionMessage(summary),
            QStringLiteral("文件数据恢复失败！\n已恢复 0 个文件，6 个文件未能恢复。\n"
                           "原因：权限不足（/mnt/usb）"));
  summary.written = 4;
  summary.zeroFilled = 1;
  EXPECT_EQ(RecoverCompletionMessage(summary),
            QStringLiteral("文件数据恢复完成！\n已恢复 4 个文件，6 个文件未能恢复。\n"
                           "原因：权限不足（/mnt/usb）\n1 个文件的内容不完整：部分内容无法读取。"));
  EXPECT_EQ(RecoverCompletionMessage(RecoverSummary{.written = 3, .firstFailure = {}}),
            QStringLiteral("文件数据恢复完成！"));
  // Files written whose clusters other files had taken: said after the rest.
  summary.overwritten = 2;
  EXPECT_EQ(RecoverCompletionMessage(summary),
            QStringLiteral("文件数据恢复完成！\n已恢复 4 个文件，6 个文件未能恢复。\n"
                           "原因：权限不足（/mnt/usb）\n其中 2 个文件的内容已被部分或全部覆盖。\n"
                           "1 个文件的内容不完整：部分内容无法读取。"));
  EXPECT_EQ(
      RecoverCompletionMessage(RecoverSummary{.written = 3, .overwritten = 3, .firstFailure = {}}),
      QStringLiteral("文件数据恢复完成！\n其中 3 个文件的内容已被部分或全部覆盖。"));
  // What an interrupted restore had left: removed, and left alone.
  RecoverSummary leftovers{.written = 1, .firstFailure = {}};
  leftovers.leftoversRemoved = 2;
  leftovers.firstLeftoverRemoved = "/mnt/usb/.tovrin-1.part";
  EXPECT_EQ(RecoverCompletionMessage(leftovers),
            QStringLiteral("文件数据恢复完成！\n已删除此前中断的恢复留下的 2 个临时文件"
                           "（如 /mnt/usb/.tovrin-1.part）。"));
  leftovers.leftoversKept = 1;
  leftovers.firstLeftoverKept = "/mnt/usb/.tovrin-2.part";
  EXPECT_TRUE(RecoverCompletionMessage(leftovers).endsWith(
      QStringLiteral("\n1 个类似的临时文件未删除（如 /mnt/usb/.tovrin-2.part）："
                     "它们可能属于其他程序，或正在使用。")));
}

TEST_F(RecoverThreadTest, FilesOthersOverwroteAreWrittenAndCountedApart) {
  // A restore writes what the clusters hold now: the file is written, but
  // the message says its content is not (or not all) its own.
  AddRows({1, 2, 3});
  window_.rows[2].lostClusters = 1;
  window_.rows[3].lostClusters = 2;
  const RecoverSummary summary = Run(3);
  EXPECT_EQ(summary.written, 3);
  EXPECT_EQ(summary.overwritten, 2);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0],
            QStringLiteral("文件数据恢复完成！\n其中 2 个文件的内容已被部分或全部覆盖。"));
}

TEST_F(RecoverThreadTest, KeepingFoldersBuildsTheTreeInsideTheTargetOnly) {
  // Each row's folder is made below the target directory under safe names;
  // what lies there already is used when it is a directory, passed by (to a
  // numbered name) when it is a file or a link, and nothing is written
  // outside the target directory.
  const std::string outside = QFile::encodeName(tmp_.filePath("outside")).toStdString();
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  ASSERT_TRUE(QDir(out_).mkpath("kept"));
  test::WriteWholeFile(QFile::encodeName(out_ + "/taken").toStdString(), {'f'});
  ASSERT_EQ(::symlink(outside.c_str(), QFile::encodeName(out_ + "/link").constData()), 0);
  const struct {
    const char* folder;
    const char* path;  // where the file lands, below the target directory
  } cases[] = {
      {"", "%1"},
      {"docs/2024", "docs/2024/%1"},
      {"$OrphanFiles/sub", "$OrphanFiles/sub/%1"},
      {"kept", "kept/%1"},
      {"taken/x", "taken (1)/x/%1"},
      {"link", "link (1)/%1"},
      {"../up", "File_6/up/%1"},
      {"a/../../b", "a/File_7/File_7/b/%1"},
      {"/abs//x/", "abs/x/%1"},
      {"new\nline", "new_line/%1"},
  };
  const QString name = QString::fromStdString(deleted_[1].name);
  for (const auto& c : cases)
    window_.rows.push_back({QString::fromStdString(deleted_[1].location), name, true,
                            QString::fromUtf8(c.folder).replace("\\n", "\n")});
  window_.rb3 = true;
  const RecoverSummary summary = Run(static_cast<int>(std::size(cases)));
  EXPECT_EQ(summary.written, static_cast<int>(std::size(cases)));
  EXPECT_EQ(summary.failed, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const QString path = out_ + "/" + QString::fromUtf8(c.path).arg(name);
    EXPECT_EQ(Sha256OfFile(path), Sha(1));
  }
  EXPECT_EQ(Entries(tmp_.path()), (std::set<QString>{"out", "outside"}));
  EXPECT_TRUE(Entries(QFile::decodeName(outside.c_str())).empty());
  QFileInfo link(out_ + "/link");
  EXPECT_TRUE(link.isSymLink());
}

TEST_F(RecoverThreadTest, KeptFoldersNeverEnterAnotherFileSystemMountedInTheTarget) {
  // A file system mounted inside the target directory (it may be the very
  // volume being read) is passed by like a file of that name.
  const std::string mounted = QFile::encodeName(out_ + "/mounted").toStdString();
  ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
  if (::mount("tovrin-test", mounted.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (root is needed): " << std::strerror(errno);
  const QString name = QString::fromStdString(deleted_[1].name);
  window_.rows.push_back(
      {QString::fromStdString(deleted_[1].location), name, true, "mounted/x", 0});
  window_.rb3 = true;
  const RecoverSummary summary = Run(1);
  const std::set<QString> inMount = Entries(QFile::decodeName(mounted.c_str()));
  ::umount2(mounted.c_str(), MNT_DETACH);
  EXPECT_EQ(summary.written, 1);
  EXPECT_TRUE(inMount.empty());
  EXPECT_EQ(Sha256OfFile(out_ + "/mounted (1)/x/" + name), Sha(1));
}

TEST_F(RecoverThreadTest, NumberedNamesGoOnPastTenThousand) {
  // After 10,000 rows of one name the next took the number 10,001, which
  // used to fail with "no target directory".
  const SafeName name{"notes", ".txt"};
  const std::string& dir = window_.directory;
  const int64_t location = *ParseLocationText(deleted_[1].location);
  const int last = std::numeric_limits<int>::max();
  RecoverySource source(image_, geometry_);
  std::string target;
  int number = 10001;
  RecoverResult result = RecoverToFreeName(source, location, dir, name, &target, &number);
  EXPECT_EQ(result.status, RecoverStatus::Written) << result.detail;
  EXPECT_EQ(target, dir + "/notes (10001).txt");
  EXPECT_EQ(number, 10001);

  number = last;
  result = RecoverToFreeName(source, location, dir, name, &target, &number);
  EXPECT_EQ(result.status, RecoverStatus::Written) << result.detail;
  EXPECT_EQ(target, dir + "/notes (2147483647).txt");
  // The last number taken as well: a true reason, and no number wraps.
  number = last;
  result = RecoverToFreeName(source, location, dir, name, &target, &number);
  EXPECT_EQ(result.status, RecoverStatus::TargetExists);
  EXPECT_EQ(result.detail, "every numbered form of the name is taken");
  EXPECT_EQ(number, last);
  EXPECT_EQ(Entries(out_), (std::set<QString>{"notes (10001).txt", "notes (2147483647).txt"}));
}

TEST_F(RecoverThreadTest, PathsThatAreNotUtf8AreTheOnesWrittenAndRead) {
  // Bytes no UTF-8 text holds: through a QString they came back as U+FFFD,
  // naming another directory and a volume that does not exist.
  const std::string base = QFile::encodeName(tmp_.path()).toStdString();
  const std::string volume = base + "/vol-\xff.img";
  ASSERT_EQ(::symlink(image_.c_str(), volume.c_str()), 0);
  const std::string directory = base + "/out-\xfe\xff";
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  AddRows({0, 1});
  window_.directory = directory;

  const RecoverSummary summary = TRecoverThread(volume, 2, geometry_).Execute(window_);
  EXPECT_EQ(summary.written, 2);
  EXPECT_EQ(summary.failed, 0);
  EXPECT_EQ(test::ListDir(directory),
            (std::vector<std::string>{deleted_[0].name, deleted_[1].name}));
  EXPECT_EQ(test::ListDir(base), (std::vector<std::string>{"out", "out-\xfe\xff", "vol-\xff.img"}));
  EXPECT_EQ(window_.targets[0], directory + "/" + deleted_[0].name);
}

// The volume being read, on a loop device and mounted through ntfs-3g: a
// restore into the mount would take the deleted files' own records and
// clusters. Nothing is written, to the mount or to the device.
TEST_F(RecoverThreadTest, NothingIsWrittenOntoTheScannedVolume) {
  const std::string copy = QFile::encodeName(tmp_.filePath("names.img")).toStdString();
  test::WriteWholeFile(copy, test::ReadWholeFile(image_));
  test::LoopDevice loop(copy);
  if (loop.Path().empty()) GTEST_SKIP() << loop.Why();
  test::NtfsMount mount(loop.Path());
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  const QString mounted = QString::fromStdString(mount.Path());
  // Listed first: reading the directory may update its access time on the device.
  const std::set<QString> before = Entries(mounted);
  const std::string deviceBefore = test::Sha256OfFile(loop.Path());
  AddRows({}, true);
  const int count = static_cast<int>(deleted_.size());

  for (const std::string& scanned : {loop.Path(), copy}) {
    SCOPED_TRACE(scanned);
    window_.messages.clear();
    window_.directory = mount.Path() + "/restored";
    TRecoverThread worker(VolumeSource{scanned}, count, geometry_);
    const RecoverSummary summary = worker.Execute(window_);
    EXPECT_TRUE(summary.refused);
    EXPECT_EQ(summary.written, 0);
    EXPECT_EQ(summary.failed, count);
    ASSERT_EQ(window_.messages.size(), 1u) << "the refusal, and no completion message";
    EXPECT_EQ(window_.messages[0], TargetOnScannedVolumeText());
    EXPECT_EQ(window_.enabled[RecoverButton::Recover], true) << "the commands are given back";
    EXPECT_EQ(window_.enabled[RecoverButton::Scan], true);
    EXPECT_EQ(test::Sha256OfFile(loop.Path()), deviceBefore);
    EXPECT_EQ(Entries(mounted), before);
  }

  // Elsewhere the same run restores everything.
  window_.messages.clear();
  window_.directory = QFile::encodeName(out_).toStdString();
  const RecoverSummary summary =
      TRecoverThread(VolumeSource{loop.Path()}, count, geometry_).Execute(window_);
  EXPECT_FALSE(summary.refused);
  EXPECT_EQ(summary.written, count);
  EXPECT_TRUE(window_.askedAbout.empty());
}

// The target directory is renamed in the middle of the run and a link to
// another place takes its name: to another directory, and to a mount of the
// volume being read. Every file goes on into the directory that was
// checked; the run used to follow the path, and wrote the rest of the files
// onto the scanned volume.
TEST_F(RecoverThreadTest, ATargetSwappedDuringTheRunKeepsItsFiles) {
  const std::string copy = QFile::encodeName(tmp_.filePath("names.img")).toStdString();
  test::WriteWholeFile(copy, test::ReadWholeFile(image_));
  test::LoopDevice loop(copy);
  std::unique_ptr<test::NtfsMount> mount;
  if (!loop.Path().empty()) mount = std::make_unique<test::NtfsMount>(loop.Path());
  const bool mounted = mount && !mount->Path().empty();
  const std::string base = QFile::encodeName(tmp_.path()).toStdString();
  const std::string other = base + "/other";
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  std::vector<std::string> places = {other};
  if (mounted) places.push_back(mount->Path());
  // Listed first: reading the directory may update its access time on the device.
  const std::set<QString> mountBefore =
      mounted ? Entries(QString::fromStdString(mount->Path())) : std::set<QString>{};
  const std::string deviceBefore = mounted ? test::Sha256OfFile(loop.Path()) : "";
  const int count = static_cast<int>(deleted_.size());
  AddRows({}, true);
  int run = 0;
  for (const std::string& place : places) {
    for (const bool keepFolders : {false, true}) {
      SCOPED_TRACE(place + (keepFolders ? ", keeping folders" : ""));
      const std::string target = base + "/target";
      const std::string moved = base + "/moved-" + std::to_string(++run);
      ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
      window_.directory = target;
      window_.rb3 = keepFolders;
      for (FakeRow& row : window_.rows) row.folder = keepFolders ? "deep/er" : "";
      window_.onReachRow = [&](int i) {
        if (i != 2) return;
        ASSERT_EQ(::rename(target.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::symlink(place.c_str(), target.c_str()), 0);
      };
      const RecoverSummary summary =
          TRecoverThread(VolumeSource{mounted ? loop.Path() : image_}, count, geometry_)
              .Execute(window_);
      window_.onReachRow = nullptr;
      EXPECT_FALSE(summary.refused);
      EXPECT_EQ(summary.written, count);
      const std::string files = keepFolders ? moved + "/deep/er" : moved;
      EXPECT_EQ(test::ListDir(files).size(), deleted_.size());
      ASSERT_EQ(::unlink(target.c_str()), 0);
    }
  }
  EXPECT_TRUE(test::ListDir(other).empty());
  if (mounted) {
    EXPECT_EQ(test::Sha256OfFile(loop.Path()), deviceBefore);
    EXPECT_EQ(Entries(QString::fromStdString(mount->Path())), mountBefore);
  } else {
    std::cout << "[   NOTE   ] the swap onto a mount of the scanned volume was not tried: "
              << (loop.Path().empty() ? loop.Why() : mount->Why()) << "\n";
  }
}

// A directory the front end has looked up, checked and made: the run writes
// there, whatever its path names when the run reaches it.
TEST_F(RecoverThreadTest, ADirectoryHeldBeforeTheRunIsTheOneWritten) {
  const std::string base = QFile::encodeName(tmp_.path()).toStdString();
  const std::string target = base + "/target";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/other").c_str(), 0755), 0);
  HeldDirectory held(target, HeldDirectory::Missing::Fails);
  ASSERT_TRUE(held.Complete());
  ASSERT_EQ(::rename(target.c_str(), (base + "/moved").c_str()), 0);
  ASSERT_EQ(::symlink("other", target.c_str()), 0);
  AddRows({0, 1});
  window_.directory = target;
  TRecoverThread worker(image_, 2, geometry_);
  worker.UseHeldDirectory(std::move(held));
  EXPECT_EQ(worker.Execute(window_).written, 2);
  EXPECT_EQ(test::ListDir(base + "/moved"),
            (std::vector<std::string>{deleted_[0].name, deleted_[1].name}));
  EXPECT_TRUE(test::ListDir(base + "/other").empty());
  EXPECT_EQ(window_.targets[0], target + "/" + deleted_[0].name) << "named as the user named it";
}

// Another partition of the disk being read: the window is asked, once per
// directory, and nothing is written when it says no.
TEST_F(RecoverThreadTest, AnotherPartitionOfTheScannedDiskAsksFirst) {
  const test::FixtureDisk disk = test::MakeFixtureDisk(test::FixtureDiskLayout::Mbr);
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  test::LoopDevice loop(disk.file.Path());
  if (loop.Path().empty()) GTEST_SKIP() << loop.Why();
  if (!loop.AddPartitionNodes()) GTEST_SKIP() << loop.Why();
  test::NtfsMount mount(loop.PartitionPath(5));
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  const test::FixturePartition& names = disk.volumes[0];  // partition 1
  const VolumeSource scanned{loop.Path(), names.firstByte, names.bytes, 1};
  const QString mounted = QString::fromStdString(mount.Path());
  const std::set<QString> before = Entries(mounted);
  AddRows({}, true);
  const int count = static_cast<int>(deleted_.size());
  window_.directory = mount.Path();

  window_.goOnOnScannedDisk = false;
  RecoverSummary summary = TRecoverThread(scanned, count, geometry_).Execute(window_);
  EXPECT_TRUE(summary.refused);
  EXPECT_EQ(summary.written, 0);
  EXPECT_EQ(window_.askedAbout, std::vector<std::string>{mount.Path()});
  EXPECT_TRUE(window_.messages.empty()) << "the user said no: nothing more to say";
  EXPECT_EQ(Entries(mounted), before);

  window_.goOnOnScannedDisk = true;
  window_.askedAbout.clear();
  summary = TRecoverThread(scanned, count, geometry_).Execute(window_);
  EXPECT_FALSE(summary.refused);
  EXPECT_EQ(summary.written, count);
  EXPECT_EQ(window_.askedAbout.size(), 1u) << "asked once for the directory, not per file";
  EXPECT_EQ(Entries(mounted).size(), before.size() + count);
}

}  // namespace
}  // namespace tovrin

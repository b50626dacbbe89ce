// tovrin-cli recover: every deleted file of the fixture volumes and the shared
// corpus comes back byte-exact; selection by location and search; numbered
// names; taken names; exit codes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/cli/CliRunner.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using test::RunCli;

std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::multiset<std::string> ShasOfDirectory(const QString& dir) {
  std::multiset<std::string> shas;
  for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
    shas.insert(test::Sha256OfFile((dir + "/" + name).toStdString()));
  return shas;
}

std::vector<test::TruthRow> DeletedRows(const std::string& truthPath) {
  std::vector<test::TruthRow> rows;
  for (const test::TruthRow& row : test::ReadTruthTable(truthPath))
    if (row.state == "deleted") rows.push_back(row);
  return rows;
}

void ExpectEveryDeletedFileRestored(const std::string& image, const std::string& truthPath) {
  const std::vector<test::TruthRow> deleted = DeletedRows(truthPath);
  ASSERT_FALSE(deleted.empty());
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const auto result = RunCli({"recover", image, out.path().toStdString()});
  ASSERT_EQ(result.exitCode, 0) << result.err;

  std::multiset<std::string> expected;
  for (const test::TruthRow& row : deleted) expected.insert(row.sha256);
  EXPECT_EQ(ShasOfDirectory(out.path()), expected);
  const std::vector<std::string> lines = OutputLines(result.out);
  ASSERT_EQ(lines.size(), deleted.size() + 1);
  EXPECT_EQ(lines.back(), "restored " + std::to_string(deleted.size()) + " of " +
                              std::to_string(deleted.size()) + " files");
  EXPECT_EQ(result.err, "") << "the window's message means nothing in a terminal";
}

TEST(RecoverCommand, EveryDeletedFileOfEachFixtureVolume) {
  for (const char* name : {"names", "fragments", "big-clusters", "sectors-4k", "demo-volume",
                           "mft-extents", "mft-list"}) {
    SCOPED_TRACE(name);
    const std::string image = test::FixtureImage(name);
    if (image.empty()) continue;
    ExpectEveryDeletedFileRestored(image, test::FixtureTruthPath(name));
  }
}

TEST(RecoverCommand, EveryDeletedFileOfTheWindowsVolume) {
  const std::string image = test::CorpusImage("win10-deleted.img.gz");
  if (image.empty()) GTEST_SKIP() << "shared corpus absent";
  ExpectEveryDeletedFileRestored(image, test::CorpusDir() + "/win10-deleted.truth.tsv");
}

class RecoverSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = test::FixtureImage("names");
    if (image_.empty()) GTEST_SKIP() << "fixture volume names is missing";
    ASSERT_TRUE(out_.isValid());
    dir_ = out_.path().toStdString();
  }
  std::set<QString> Files() const {
    const QStringList list = QDir(out_.path()).entryList(QDir::Files | QDir::Hidden);
    return {list.begin(), list.end()};
  }
  std::string image_;
  QTemporaryDir out_;
  std::string dir_;
};

TEST_F(RecoverSelection, ByLocationAndByEverySearchMatch) {
  // Location texts in any case; the search folds a-z and matches every row.
  const auto result = RunCli({"recover", image_, dir_, "--match", "NOTES", "0x14c00"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Files(), (std::set<QString>{"one-cluster.bin", "notes.txt", "notes (1).txt"}));
  const std::vector<std::string> lines = OutputLines(result.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "0x14C00: " + dir_ + "/one-cluster.bin");
}

TEST_F(RecoverSelection, NumberedNamesAndTakenNames) {
  ASSERT_EQ(RunCli({"recover", image_, dir_, "--numbered", "0x14800"}).exitCode, 0);
  ASSERT_EQ(RunCli({"recover", image_, dir_, "--numbered", "0x14800"}).exitCode, 0);
  // small.txt is the second row of the walk.
  EXPECT_EQ(Files(), (std::set<QString>{"File_1", "File_1 (1)"}));
}

TEST_F(RecoverSelection, PathsThatAreNotUtf8AreTheOnesUsed) {
  // Through a text these bytes became U+FFFD: another directory, no volume.
  const std::string volume = dir_ + "/vol-\xff.img";
  ASSERT_EQ(::symlink(image_.c_str(), volume.c_str()), 0);
  const std::string target = dir_ + "/out-\xfe\xff";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  const auto result = RunCli({"recover", volume, target, "0x14c00"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(test::ListDir(target), std::vector<std::string>{"one-cluster.bin"});
  EXPECT_EQ(test::ListDir(dir_), (std::vector<std::string>{"out-\xfe\xff", "vol-\xff.img"}));
}

TEST_F(RecoverSelection, EveryLocationAskedForCounts) {
  // Used to say "restored 2 of 2 files": the third location was no row.
  const auto result = RunCli({"recover", image_, dir_, "0x14C00", "0x123", "0x14800"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(OutputLines(result.out),
            (std::vector<std::string>{
                "0x123: no deleted file at this location", "0x14800: " + dir_ + "/small.txt",
                "0x14C00: " + dir_ + "/one-cluster.bin", "restored 2 of 3 files"}));
  EXPECT_EQ(Files(), (std::set<QString>{"small.txt", "one-cluster.bin"}));
}

TEST_F(RecoverSelection, MakesTheTargetDirectoryAsMkdirPWould) {
  // The README's own example: the directory, with a trailing separator, is new.
  const std::string target = dir_ + "/restored/today/";
  const auto result = RunCli({"recover", image_, target, "--match", "small"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(test::ListDir(target), std::vector<std::string>{"small.txt"});
  // Nothing to put there: no directory is made.
  EXPECT_EQ(RunCli({"recover", dir_ + "/not-a-volume", dir_ + "/unused"}).exitCode, 1);
  EXPECT_EQ(RunCli({"recover", image_, dir_ + "/unused", "--match", "nothing"}).exitCode, 1);
  EXPECT_EQ(test::ListDir(dir_), std::vector<std::string>{"restored"});
}

TEST_F(RecoverSelection, FilesWithUnreadablePartsAreReportedAndFail) {
  // The image ends after the MFT, as a disk that fails there reads: the
  // content of the non-resident files comes back as zeros.
  test::TempDir scratch;
  const std::string cut = scratch / "cut.img";
  std::filesystem::copy_file(image_, cut);
  std::filesystem::resize_file(cut, 0x1A000);
  const auto result = RunCli({"recover", cut, dir_, "0x14800", "0x14C00", "0x15000"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(OutputLines(result.out),
            (std::vector<std::string>{
                "0x14800: " + dir_ + "/small.txt",
                "0x14C00: " + dir_ +
                    "/one-cluster.bin (4096 bytes unreadable, written as zeros; other files hold "
                    "1 of its 1 cluster)",
                "0x15000: " + dir_ +
                    "/two-clusters.dat (5000 bytes unreadable, written as zeros; other files hold "
                    "2 of its 2 clusters)",
                // Clusters past the volume's readable end are lost to a scan as well.
                "restored 3 of 3 files, 2 with unreadable parts, 2 partly or wholly overwritten"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Files().size(), 3u) << "restored all the same";
}

TEST_F(RecoverSelection, FailuresAndWrongArguments) {
  const std::string file = dir_ + "/file";
  test::WriteWholeFile(file, {'x'});
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;       // the start of stderr
    std::string out = {};  // a line of stdout, if any
  } cases[] = {
      {{"recover", image_, dir_, "0x999"}, 1, "", "0x999: no deleted file at this location"},
      // It used to say the same of what is no location at all.
      {{"recover", image_, dir_, "zzz"},
       1,
       "",
       "zzz: not a location (0x and hexadecimal digits, as tovrin-cli scan lists them)"},
      {{"recover", image_, dir_, "--match", "nothing"}, 1, "tovrin-cli: no deleted file matches\n"},
      {{"recover", image_, file}, 1, "tovrin-cli: " + file + ": not a directory\n"},
      {{"recover", image_, file + "/sub"}, 1, "tovrin-cli: cannot create " + file + "/sub: "},
      {{"recover", dir_, dir_}, 1, "tovrin-cli: cannot open " + dir_ + ": "},
      {{"recover", dir_ + "/nosuch.img", dir_},
       1,
       "tovrin-cli: cannot open " + dir_ + "/nosuch.img: No such file or directory\n"},
      {{"recover", image_}, 2, "tovrin-cli: usage: tovrin-cli recover "},
      {{"recover", image_, dir_, "--match"}, 2, "tovrin-cli: --match needs a TEXT\n"},
      // Used to give the usage alone.
      {{"recover", image_, dir_, "--frobnicate"}, 2, "tovrin-cli: unknown option --frobnicate\n"},
      {{"recover", image_, dir_, "--numbered", "--keep-paths"},
       2,
       "tovrin-cli: --numbered and --keep-paths name files in two ways: choose one\n"},
      {{"recover", image_, dir_, "--manifest"}, 2, "tovrin-cli: --manifest needs a FILE\n"},
      // The manifest is a new file too: an existing one is left alone.
      {{"recover", image_, dir_, "--manifest", file, "0x14800"},
       1,
       "tovrin-cli: " + file + ": File exists\n"},
      // ... and refused before the scan: it used to be found only after it,
      // or not at all when no file was to be restored.
      {{"recover", image_, dir_, "--manifest", file, "--match", "nothing"},
       1,
       "tovrin-cli: " + file + ": File exists\n"},
      {{"recover", image_, dir_, "--manifest", file + "/m.tsv", "--match", "nothing"},
       1,
       "tovrin-cli: " + file + "/m.tsv: Not a directory\n"},
      {{"recover", image_, dir_, "--manifest", dir_ + "/", "--match", "nothing"},
       1,
       "tovrin-cli: " + dir_ + "/: names no file\n"},
  };
  for (const Case& c : cases) {
    const auto result = RunCli(c.args);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err.compare(0, c.err.size(), c.err), 0) << result.err;
    if (!c.out.empty()) {
      EXPECT_NE(result.out.find(c.out + "\n"), std::string::npos) << result.out;
    }
  }
  EXPECT_EQ(Files(), std::set<QString>{"file"});
  EXPECT_EQ(test::ReadWholeFile(file), std::vector<uint8_t>{'x'});
}

// A volume whose MFT a scan walks, with `files` deleted files of
// `clusters` clusters each, all their own: enough to write that something
// can happen between two files.
test::TempFile VolumeWithLargeFiles(int files, int64_t clusters) {
  using namespace test;
  constexpr int64_t kCluster = 4096, kMftCluster = 4, kFirstData = 32;
  const int64_t total = kFirstData + files * clusters;
  VolumeImage image(static_cast<size_t>(total * kCluster));
  std::fill(image.Data().begin() + kFirstData * kCluster, image.Data().end(), 0x5A);
  image.Put(0, MakeBootSector({.totalSectors = total * 8, .mftCluster = kMftCluster}));
  const auto put = [&](const FileRecordSpec& spec) {
    image.Put(kMftCluster * kCluster + spec.recordNumber * 1024, MakeFileRecord(spec));
  };
  // 64 records in 16 clusters.
  put({.flags = 1,
       .recordNumber = 0,
       .attributes = {StandardInformation(1, 2), FileName(u"$MFT", 3),
                      NonResidentAttribute(kData, EncodeRuns({{16, kMftCluster, false}}), 0, 15,
                                           16 * kCluster)}});
  for (int i = 0; i < files; ++i) {
    const std::u16string name = u"big-" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    put({.recordNumber = static_cast<uint32_t>(20 + i),
         .attributes = {StandardInformation(1, 2), FileName(name, 1),
                        NonResidentAttribute(kData,
                                             EncodeRuns({{static_cast<uint64_t>(clusters),
                                                          kFirstData + i * clusters, false}}),
                                             0, clusters - 1, clusters * kCluster)}});
  }
  return image.WriteTempFile();
}

TEST(RecoverCommand, KeepPathsRestoresTheFolderTreeWithItsTimesAndAManifest) {
  // reuse: files in deleted folders several levels deep, orphans, Chinese
  // names, and files other files overwrote (tests/fixtures/README.md).
  const std::string image = test::FixtureImage("reuse");
  if (image.empty()) GTEST_SKIP() << "fixture volume reuse is missing";
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const std::string dir = out.path().toStdString() + "/tree";
  const std::string manifest = out.path().toStdString() + "/manifest.tsv";
  const time_t started = ::time(nullptr);
  const auto result = RunCli({"recover", image, dir, "--keep-paths", "--manifest", manifest});
  // Four of them other files overwrote: restored, said, and a failure.
  ASSERT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = OutputLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "restored 13 of 13 files, 4 partly or wholly overwritten");

  const std::vector<uint8_t> manifestBytes = test::ReadWholeFile(manifest);
  const auto rows =
      test::TabSeparatedLines(std::string(manifestBytes.begin(), manifestBytes.end()));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"location", "target", "bytes", "zero_filled", "lost_clusters",
                                      "state", "created", "modified", "accessed", "sha256"}));
  std::map<std::string, std::vector<std::string>> byLocation;
  for (size_t i = 1; i < rows.size(); ++i) byLocation[rows[i][0]] = rows[i];
  size_t files = 0;
  for (const test::TruthRow& truth : DeletedRows(test::FixtureTruthPath("reuse"))) {
    SCOPED_TRACE(truth.path);
    const std::string path = dir + "/" + truth.path;
    ++files;
    // In its original folder, with what the manifest says it wrote.
    ASSERT_EQ(byLocation.count(truth.location), 1u);
    const std::vector<std::string>& m = byLocation[truth.location];
    ASSERT_EQ(m.size(), 10u);
    EXPECT_EQ(m[1], path);
    EXPECT_EQ(m[2], std::to_string(truth.size));
    EXPECT_EQ(m[3], "0");
    EXPECT_EQ(m[4], std::to_string(truth.lostClusters));
    EXPECT_EQ(m[5], truth.content);
    EXPECT_EQ(m[9], test::Sha256OfFile(path));
    if (truth.content == "intact") {
      EXPECT_EQ(m[9], truth.sha256);
    }
    if (truth.content == "overwritten") {
      EXPECT_NE(m[9], truth.sha256);
    }
    // Its own times: the manifest's, to the second, and older than the restore.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LT(st.st_mtime, started);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", std::gmtime(&st.st_mtime));
    EXPECT_EQ(m[7].substr(0, 19), when);
    EXPECT_EQ(m[7].size(), 28u) << "seconds to the 100 ns, then Z";
    EXPECT_FALSE(m[6].empty());
  }
  EXPECT_EQ(files, rows.size() - 1);
}

TEST(RecoverCommand, TheSearchMatchesStateAndFolderToo) {
  // The texts the window shows after the design's columns are searched as
  // the rest: "已覆盖" (overwritten) picks the files other files took over.
  const std::string image = test::FixtureImage("reuse");
  if (image.empty()) GTEST_SKIP() << "fixture volume reuse is missing";
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  auto result = RunCli({"recover", image, out.path().toStdString(), "--match", "已覆盖"});
  ASSERT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files),
            (QStringList{"reused-by-deleted.bin", "reused-by-live.bin", "two-takers.bin"}));
  result = RunCli({"recover", image, out.path().toStdString(), "--match", "deep/a/b"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 5);  // deep-file.txt, 小文件.txt
}

TEST(RecoverCommand, FilesOtherFilesOverwroteAreSaidAndFail) {
  // Each line says how many of its clusters other files hold now, as the
  // scan counted them; the closing line counts those files; the exit status
  // is 1. Such a file's line used to be a clean one, and the status 0.
  const std::string image = test::FixtureImage("reuse");
  if (image.empty()) GTEST_SKIP() << "fixture volume reuse is missing";
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const std::string dir = out.path().toStdString();
  const std::vector<test::TruthRow> rows = DeletedRows(test::FixtureTruthPath("reuse"));
  std::vector<std::string> args = {"recover", image, dir, "--numbered"};
  for (const test::TruthRow& row : rows) args.push_back(row.location);
  const auto result = RunCli(args);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = OutputLines(result.out);
  size_t overwritten = 0;
  for (const test::TruthRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string start = row.location + ": " + dir + "/File_";
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.starts_with(start); });
    ASSERT_NE(line, lines.end()) << result.out;
    const std::string lacks = " (other files hold " + std::to_string(row.lostClusters) +
                              " of its " + std::to_string(row.clusters) + " clusters)";
    EXPECT_EQ(line->ends_with(lacks), row.lostClusters > 0) << *line;
    EXPECT_EQ(line->find('('),
              row.lostClusters > 0 ? line->size() - lacks.size() + 1 : std::string::npos)
        << *line;
    overwritten += row.lostClusters > 0;
  }
  EXPECT_EQ(overwritten, 4u);
  EXPECT_EQ(lines.back(), "restored 13 of 13 files, 4 partly or wholly overwritten");
}

// A file system of its own for the target, mounted for the test: read-only,
// or with room for little. Needs root; empty Path() otherwise.
class SmallMount {
 public:
  explicit SmallMount(const std::string& options) {
    if (::geteuid() != 0) {
      why_ = "mounting a file system needs root";
      return;
    }
    const std::string dir = dir_.Path() + "/mnt";
    std::filesystem::create_directory(dir);
    const std::string command =
        "mount -t tmpfs -o " + options + " tovrin-test " + dir + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
      why_ = "cannot mount a tmpfs with " + options;
      return;
    }
    path_ = dir;
  }
  ~SmallMount() {
    if (!path_.empty()) std::system(("umount " + path_).c_str());
  }
  const std::string& Path() const { return path_; }
  const std::string& Why() const { return why_; }

 private:
  test::TempDir dir_;
  std::string path_;
  std::string why_;
};

TEST(RecoverCommand, ADirectoryThatCannotBeWrittenStopsTheRunAtOnce) {
  // A read-only file system, and one with room for one of the six files: the
  // run stops at the first file the directory itself cannot take, with one
  // line that says so, instead of a line per file it cannot write.
  const std::string image = test::FixtureImage("demo-volume");
  ASSERT_FALSE(image.empty());
  const struct {
    const char* options;
    std::string why;
  } cases[] = {
      {"ro,size=1m", "Read-only file system"},
      {"size=40k", "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    SmallMount mount(c.options);
    if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
    const auto result = RunCli({"recover", image, mount.Path()});
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<std::string> lines = OutputLines(result.out);
    ASSERT_FALSE(lines.empty());
    const size_t written = lines.size() - 1;
    EXPECT_EQ(lines.back(), "restored " + std::to_string(written) + " of 6 files");
    for (size_t i = 0; i < written; ++i)
      EXPECT_EQ(lines[i].find("not written"), std::string::npos) << lines[i];
    EXPECT_EQ(result.err, "tovrin-cli: cannot write into " + mount.Path() + ": " + c.why + "; " +
                              std::to_string(6 - written) +
                              (6 - written == 1 ? " file was" : " files were") + " not restored\n");
  }
}

TEST(RecoverCommand, ATargetSwappedDuringTheRestoreKeepsItsFiles) {
  // Once the first file is there, the target directory is renamed and a
  // link to another directory takes its name. The restore used to open the
  // target by its path for every file, and followed the link.
  constexpr int kFiles = 6;
  const test::TempFile volume = VolumeWithLargeFiles(kFiles, 1024);
  test::TempDir dir;
  const std::string target = dir / "target", other = dir / "other";
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  bool swapped = false;
  for (int attempt = 0; attempt < 3 && !swapped; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string moved = dir / ("moved-" + std::to_string(attempt));
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, target.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    std::vector<std::string> args = {TOVRIN_CLI, "recover", volume.Path(), target};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, TOVRIN_CLI, &quiet, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    pollfd ready{watch, POLLIN, 0};
    const bool created = ::poll(&ready, 1, 30000) > 0;
    // Swapped only while files are still to come; otherwise tried again.
    if (created && test::ListDir(target).size() < kFiles) {
      ASSERT_EQ(::rename(target.c_str(), moved.c_str()), 0);
      ASSERT_EQ(::symlink("other", target.c_str()), 0);
      swapped = test::ListDir(moved).size() < kFiles;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(watch);
    ASSERT_TRUE(WIFEXITED(status));
    if (swapped) {
      EXPECT_EQ(test::ListDir(moved).size(), static_cast<size_t>(kFiles));
      EXPECT_EQ(test::ListDir(other), std::vector<std::string>{}) << "nothing through the link";
    }
    std::filesystem::remove_all(target);
  }
  EXPECT_TRUE(swapped) << "every run was done before its target could be swapped";
}

}  // namespace
}  // namespace tovrin

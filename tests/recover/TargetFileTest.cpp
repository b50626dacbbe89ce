#include "recover/TargetFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/NoTmpfileMount.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using test::ListDir;
using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

TEST(TargetFile, WritesHolesAndTheFinalLengthThenTakesTheName) {
  TempDir dir;
  const mode_t old = ::umask(022);
  TargetFile target;
  ASSERT_EQ(target.Create(dir / "out.bin"), TargetOutcome::Ok);
  const std::vector<uint8_t> head = {1, 2, 3};
  ASSERT_EQ(target.Write(head.data(), head.size()), TargetOutcome::Ok);
  ASSERT_EQ(target.Skip(5), TargetOutcome::Ok);
  ASSERT_EQ(target.Write(head.data(), 1), TargetOutcome::Ok);
  // Before the commit only the temporary file is there, if it has a name at all.
  EXPECT_EQ(ListDir(dir.Path()), target.TemporaryName().empty()
                                     ? std::vector<std::string>{}
                                     : std::vector<std::string>{target.TemporaryName()});
  ASSERT_EQ(target.Commit(12), TargetOutcome::Ok);
  ::umask(old);

  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(ReadWholeFile(dir / "out.bin"),
            (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(TargetFile, KeepsTheTimesItIsGivenAndHashesWhatItWrote) {
  // On the file system at hand (unnamed files) and on one without them
  // (named temporary files, renamed): the times are set after the last
  // write, the hash counts the skipped bytes and the length's extension as
  // the zeros they read as.
  test::NoTmpfileMount mount;
  TempDir dir;
  std::vector<std::string> places = {dir.Path()};
  if (!mount.Path().empty()) places.push_back(mount.Path());
  const timespec access{1700000000, 123456700};
  const timespec modification{1500000000, 987654300};
  for (const std::string& place : places) {
    SCOPED_TRACE(place);
    TargetFile target;
    ASSERT_EQ(target.Create(place + "/out.bin"), TargetOutcome::Ok);
    target.KeepTimes(access, modification);
    target.HashContent();
    const std::vector<uint8_t> head = {1, 2, 3};
    ASSERT_EQ(target.Write(head.data(), head.size()), TargetOutcome::Ok);
    ASSERT_EQ(target.Skip(70000), TargetOutcome::Ok);
    ASSERT_EQ(target.Write(head.data(), 1), TargetOutcome::Ok);
    ASSERT_EQ(target.Commit(100000), TargetOutcome::Ok);
    EXPECT_TRUE(target.TimesKept());
    // Looked at before the file is read: reading it moves its access time.
    struct stat st {};
    ASSERT_EQ(::stat((place + "/out.bin").c_str(), &st), 0);
    EXPECT_EQ(target.Sha256(), test::Sha256OfFile(place + "/out.bin"));
    // vfat keeps two seconds for the modification, a day for the access.
    const bool coarse = place == mount.Path() && mount.Kind() == "vfat";
    if (!coarse) {
      EXPECT_EQ(st.st_mtim.tv_sec, modification.tv_sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, modification.tv_nsec);
      EXPECT_EQ(st.st_atim.tv_sec, access.tv_sec);
    } else {
      EXPECT_LE(std::abs(st.st_mtim.tv_sec - modification.tv_sec), 2);
    }
  }
  {
    // Only a modification time: the access time is the commit's; no hash
    // unless asked.
    TargetFile target;
    ASSERT_EQ(target.Create(dir / "only-modified.bin"), TargetOutcome::Ok);
    target.KeepTimes(std::nullopt, modification);
    ASSERT_EQ(target.Commit(0), TargetOutcome::Ok);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "only-modified.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, modification.tv_sec);
    EXPECT_GT(st.st_atim.tv_sec, access.tv_sec);
    EXPECT_EQ(target.Sha256(), "");
  }
}

TEST(TargetFile, ADirectoryAlreadyOpenIsTheOneWrittenTo) {
  // The path's directory part only names it: the file goes where the
  // descriptor is, even when the path would lead elsewhere.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  const int fd = ::open((dir / "real").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  TargetFile target;
  ASSERT_EQ(target.Create(dir / "elsewhere/out.bin", fd), TargetOutcome::Ok);
  ASSERT_EQ(target.Write(reinterpret_cast<const uint8_t*>("x"), 1), TargetOutcome::Ok);
  ASSERT_EQ(target.Commit(1), TargetOutcome::Ok);
  ::close(fd);  // the caller's: the file keeps its own
  EXPECT_EQ(ListDir(dir / "real"), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"real"});
}

TEST(TargetFile, NeverReplacesAnExistingName) {
  TempDir dir;
  WriteWholeFile(dir / "mine.txt", {'m', 'i', 'n', 'e'});
  ASSERT_EQ(::symlink("/nonexistent/elsewhere", (dir / "link").c_str()), 0);
  {
    TargetFile target;
    EXPECT_EQ(target.Create(dir / "mine.txt"), TargetOutcome::Exists);
    TargetFile dangling;
    EXPECT_EQ(dangling.Create(dir / "link"), TargetOutcome::Exists);
  }
  {
    // The name is taken while the content is being written.
    TargetFile target;
    ASSERT_EQ(target.Create(dir / "late.txt"), TargetOutcome::Ok);
    ASSERT_EQ(target.Write(reinterpret_cast<const uint8_t*>("restored"), 8), TargetOutcome::Ok);
    WriteWholeFile(dir / "late.txt", {'u', 's', 'e', 'r'});
    EXPECT_EQ(target.Commit(8), TargetOutcome::Exists);
  }
  EXPECT_EQ(ReadWholeFile(dir / "mine.txt"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(ReadWholeFile(dir / "late.txt"), (std::vector<uint8_t>{'u', 's', 'e', 'r'}));
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"late.txt", "link", "mine.txt"}));
}

TEST(TargetFile, FailuresSayWhyAndLeaveNothing) {
  TempDir dir;
  {
    TargetFile target;
    EXPECT_EQ(target.Create(dir / "missing/out.bin"), TargetOutcome::Failed);
    EXPECT_NE(target.Error().find("No such file or directory"), std::string::npos)
        << target.Error();
    EXPECT_EQ(target.ErrorNumber(), ENOENT) << target.Error();
    TargetFile noName;
    EXPECT_EQ(noName.Create(dir.Path() + "/"), TargetOutcome::Failed);
    EXPECT_EQ(noName.ErrorNumber(), 0) << noName.Error();
  }
  {
    // Abandoned half way: the temporary file goes with the object.
    TargetFile target;
    ASSERT_EQ(target.Create(dir / "out.bin"), TargetOutcome::Ok);
    ASSERT_EQ(target.Write(reinterpret_cast<const uint8_t*>("x"), 1), TargetOutcome::Ok);
  }
  EXPECT_TRUE(ListDir(dir.Path()).empty());
}

TEST(TargetFile, AWriteTheFileSystemRefusesFails) {
  // A file size limit makes the kernel refuse writes as a full disk would,
  // and works for root too.
  TempDir dir;
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16384;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  TargetOutcome written;
  std::string error;
  int errorNumber = 0;
  {
    TargetFile target;
    const std::vector<uint8_t> block(65536, 7);
    written = target.Create(dir / "out.bin");
    if (written == TargetOutcome::Ok) written = target.Write(block.data(), block.size());
    error = target.Error();
    errorNumber = target.ErrorNumber();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(written, TargetOutcome::Failed);
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(errorNumber, EFBIG);
  EXPECT_TRUE(ListDir(dir.Path()).empty());
}

TEST(TargetFile, AnInterruptRemovesTheNamedTemporaryFile) {
  // Where the file system has no unnamed files, the temporary file has a name
  // that an interrupted program would otherwise leave behind.
  test::NoTmpfileMount mount;
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(signal, SIG_DFL);  // as from a terminal, whatever the test runner ignores
      RemoveTemporaryFileOnSignals();
      TargetFile target;
      if (target.Create(mount.Path() + "/out.bin") != TargetOutcome::Ok) ::_exit(10);
      const std::vector<uint8_t> block(65536, 7);
      if (target.Write(block.data(), block.size()) != TargetOutcome::Ok) ::_exit(11);
      const std::string named = mount.Path() + "/" + target.TemporaryName();
      if (target.TemporaryName().empty() || ::access(named.c_str(), F_OK) != 0) ::_exit(12);
      ::raise(signal);
      ::_exit(13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal) << "the process ends as the signal says";
    EXPECT_EQ(ListDir(mount.Path()), std::vector<std::string>{}) << "on " << mount.Kind();
  }
}

TEST(TargetFile, OnlyItsOwnLeftoversAreRemoved) {
  // What a restore killed outright left goes; what a restore is writing
  // now, and whatever only looks like such a file, stays, named.
  test::NoTmpfileMount mount;
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TargetFile target;
    if (target.Create(mount.Path() + "/killed.bin") != TargetOutcome::Ok) ::_exit(10);
    const std::vector<uint8_t> block(65536, 7);
    if (target.Write(block.data(), block.size()) != TargetOutcome::Ok) ::_exit(11);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  ASSERT_EQ(ListDir(mount.Path()).size(), 1u);
  const std::string killed = ListDir(mount.Path())[0];

  TargetFile live;
  ASSERT_EQ(live.Create(mount.Path() + "/live.bin"), TargetOutcome::Ok);
  ASSERT_EQ(live.Write(reinterpret_cast<const uint8_t*>("live"), 4), TargetOutcome::Ok);
  // An earlier form of the name, and the killed file's name with another
  // check value: another program's, as far as anyone can prove.
  std::string forged = killed;
  forged[forged.size() - 6] = forged[forged.size() - 6] == '0' ? '1' : '0';
  for (const std::string& name : {std::string(".tovrin-0123456789abcdef.part"), forged,
                                  std::string("notes.part"), std::string(".tovrin-notes")})
    WriteWholeFile(mount.Path() + "/" + name, {'x'});

  const int directory = ::open(mount.Path().c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  const LeftoverFiles found = RemoveLeftoverTemporaryFiles(directory);
  ::close(directory);
  EXPECT_EQ(found.removed, 1);
  EXPECT_EQ(found.kept, 3);
  std::map<std::string, std::string> said;
  for (const LeftoverFile& file : found.named)
    said[file.name] = file.removed ? "removed" : file.why;
  EXPECT_EQ(said, (std::map<std::string, std::string>{
                      {killed, "removed"},
                      {live.TemporaryName(), "in use"},
                      {".tovrin-0123456789abcdef.part", "not made by tovrin"},
                      {forged, "not made by tovrin"}}));
  ASSERT_EQ(live.Commit(4), TargetOutcome::Ok);
  std::vector<std::string> stay = {".tovrin-0123456789abcdef.part", ".tovrin-notes", forged,
                                   "live.bin", "notes.part"};
  std::sort(stay.begin(), stay.end());
  EXPECT_EQ(ListDir(mount.Path()), stay) << "on " << mount.Kind();
}

}  // namespace
}  // namespace tovrin

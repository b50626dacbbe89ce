// tovrin-cli extract: restores byte-exact and silently; one-line errors.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/cli/CliRunner.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NoTmpfileMount.h"
#include "tests/support/NtfsBuilder.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using test::RunCli;

TEST(CliExtract, RestoresEveryDeletedFileOfTheDemoVolume) {
  const std::string image = test::FixtureImage("demo-volume");
  ASSERT_FALSE(image.empty());
  test::TempDir out;
  size_t count = 0;
  for (const test::TruthRow& row : test::ReadTruthTable(test::FixtureTruthPath("demo-volume"))) {
    if (row.state != "deleted") continue;
    const auto result = RunCli({"extract", image, row.location, out / row.name});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // What it wrote, as recover says it.
    EXPECT_EQ(result.out, row.location + ": " + out / row.name + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test::Sha256OfFile(out / row.name), row.sha256) << row.name;
    ++count;
  }
  EXPECT_EQ(count, 6u);
}

TEST(CliExtract, OneLineErrorAndFailure) {
  const std::string image = test::FixtureImage("demo-volume");
  ASSERT_FALSE(image.empty());
  test::VolumeImage blank(1 << 16);
  const test::TempFile notNtfs = blank.WriteTempFile();
  test::TempDir out;
  {
    std::ofstream mine(out / "mine");
    mine << "mine";
  }
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{"extract", image, "0x14800"}, 2},
      {{"extract", "/nonexistent/volume.img", "0x14800", out / "a"}, 1},
      {{"extract", notNtfs.Path(), "0x14800", out / "a"}, 1},
      {{"extract", image, "14800", out / "a"}, 1},
      {{"extract", image, "zzz", out / "a"}, 1},
      {{"extract", image, "0x14400", out / "a"}, 1},  // a file in use
      {{"extract", image, "0x14800", out / "mine"}, 1},
      {{"extract", image, "0x14800", out / "no/such/dir"}, 1},
  };
  for (const Case& c : cases) {
    const auto result = RunCli(c.args);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  EXPECT_EQ(test::Sha256OfFile(out / "mine"),
            test::Sha256Hex(std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(test::ListDir(out.Path()).size(), 1u);
}

TEST(CliExtract, ItsOneLineSaysWhatHappened) {
  const std::string image = test::FixtureImage("names");
  ASSERT_FALSE(image.empty());
  test::TempDir out;
  test::WriteWholeFile(out / "mine", {'m'});
  // The image ends after the MFT: the clusters of one-cluster.bin are gone.
  const std::string cut = out / "cut.img";
  std::filesystem::copy_file(image, cut);
  std::filesystem::resize_file(cut, 0x1A000);
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      // recover numbers a taken name; extract keeps refusing, and says so.
      {{"extract", image, "0x14C00", out / "mine"},
       1,
       "tovrin-cli: " + out / "mine" + " exists; choose another name\n"},
      // A location that is not one, before the volume is opened.
      {{"extract", "/nonexistent.img", "zzz", out / "a"},
       1,
       "tovrin-cli: zzz: not a location (0x and hexadecimal digits, as tovrin-cli scan lists "
       "them)\n"},
      {{"extract", image, "0x14C00", out / "a", "--force"},
       2,
       "tovrin-cli: unknown option --force\n"
       "tovrin-cli: usage: tovrin-cli extract VOLUME LOCATION TARGET [--partition N] "
       "[--allow-same-volume]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[3]);
    const auto result = RunCli(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(test::ReadWholeFile(out / "mine"), std::vector<uint8_t>{'m'});
}

TEST(CliExtract, AFileThatIsNotWholeIsSaidSoAndFails) {
  // Written all the same, and said on the line of what was written, as
  // recover says it: parts that could not be read (the image ends before
  // them), clusters other files hold now (they used to pass in silence).
  test::TempDir out;
  const std::string names = test::FixtureImage("names");
  const std::string reuse = test::FixtureImage("reuse");
  ASSERT_FALSE(names.empty());
  if (reuse.empty()) GTEST_SKIP() << "fixture volume reuse is missing";
  const std::string cut = out / "cut.img";
  std::filesystem::copy_file(names, cut);
  std::filesystem::resize_file(cut, 0x1A000);
  struct Case {
    std::string image, location, name;
    std::string lacks;  // what the line says it lacks
  };
  std::vector<Case> cases;
  // Every deleted file of reuse, as its truth table says.
  for (const test::TruthRow& row : test::DeletedRowsInWalkOrder(test::FixtureTruthPath("reuse")))
    cases.push_back({reuse, row.location, std::to_string(row.record),
                     row.lostClusters == 0
                         ? ""
                         : "other files hold " + std::to_string(row.lostClusters) + " of its " +
                               std::to_string(row.clusters) + " clusters"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const auto result = RunCli({"extract", c.image, c.location, out / c.name});
    EXPECT_EQ(result.exitCode, c.lacks.empty() ? 0 : 1);
    EXPECT_EQ(result.out, c.location + ": " + out / c.name +
                              (c.lacks.empty() ? "" : " (" + c.lacks + ")") + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::filesystem::exists(out / c.name));
  }
  const auto zeros = RunCli({"extract", cut, "0x14C00", out / "zeros.bin"});
  EXPECT_EQ(zeros.exitCode, 1);
  EXPECT_EQ(zeros.out.rfind(
                "0x14C00: " + out / "zeros.bin" + " (4096 bytes unreadable, written as zeros", 0),
            0u)
      << zeros.out;
  EXPECT_EQ(zeros.err, "");
  EXPECT_EQ(test::ReadWholeFile(out / "zeros.bin"), std::vector<uint8_t>(4096, 0));
}

// A volume with one deleted file of 32 MiB at 0x4000: long enough to write
// that an interrupt can come in the middle.
test::TempFile VolumeWithALargeFile() {
  constexpr size_t kCluster = 4096, kFileClusters = 8192, kFirstCluster = 16;
  test::VolumeImage image((kFirstCluster + kFileClusters) * kCluster);
  std::fill(image.Data().begin() + kFirstCluster * kCluster, image.Data().end(), 0x5A);
  image.Put(0, test::MakeBootSector({.totalSectors = (kFirstCluster + kFileClusters) * 8}));
  image.Put(0x4000, test::MakeFileRecord(
                        {.recordNumber = 64,
                         .attributes = {test::StandardInformation(1, 2), test::FileName(u"big", 1),
                                        test::NonResidentAttribute(
                                            kData, test::HexBytes("12 00 20 10 00"), 0,
                                            kFileClusters - 1, kFileClusters * kCluster)}}));
  return image.WriteTempFile();
}

TEST(CliExtract, AnInterruptLeavesNoTemporaryFileBehind) {
  // Where the target file system has no unnamed files (FAT, exFAT and NTFS
  // sticks), the content goes to a named temporary file first.
  test::NoTmpfileMount mount(64);
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  const test::TempFile volume = VolumeWithALargeFile();
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, mount.Path().c_str(), IN_CREATE), 0);

  // The interrupt has to come while the file is being written; should the
  // whole file be done first, the run is tried again.
  bool interrupted = false;
  for (int attempt = 0; attempt < 3 && !interrupted; ++attempt) {
    const std::string target = mount.Path() + "/big-" + std::to_string(attempt);
    std::vector<std::string> args = {TOVRIN_CLI, "extract", volume.Path(), "0x4000", target};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // SIGINT as a terminal gives it, even if the test runner ignores it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, TOVRIN_CLI, nullptr, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);

    // SIGINT as soon as the temporary file appears; the run may also end
    // first, on its own.
    int status = 0;
    bool ended = false;
    for (bool sent = false; !sent && !ended;) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 100) > 0) {
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        ASSERT_GT(got, 0);
        for (ssize_t at = 0; at < got && !sent;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && std::string(event->name).starts_with(".tovrin-")) {
            ::kill(child, SIGINT);
            sent = true;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      if (!sent) ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ::unlink(target.c_str());  // done before the interrupt came
      continue;
    }
    interrupted = true;
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(test::ListDir(mount.Path()), std::vector<std::string>{}) << "on " << mount.Kind();
  }
  ::close(watch);
  EXPECT_TRUE(interrupted) << "every run ended before the interrupt";
}

TEST(CliExtract, WhatAKilledRestoreLeftTheNextOneRemoves) {
  // Killed outright (SIGKILL, a power cut), a restore onto a file system
  // without unnamed files leaves its hidden temporary file. The next restore
  // into that directory removes it and says so; a file that only looks like
  // one is named and left alone.
  test::NoTmpfileMount mount(64);
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  const test::TempFile volume = VolumeWithALargeFile();
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, mount.Path().c_str(), IN_CREATE), 0);
  std::vector<std::string> args = {TOVRIN_CLI, "extract", volume.Path(), "0x4000",
                                   mount.Path() + "/big"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, TOVRIN_CLI, nullptr, nullptr, argv.data(), environ), 0);
  for (bool killed = false; !killed;) {
    pollfd ready{watch, POLLIN, 0};
    ASSERT_GT(::poll(&ready, 1, 30000), 0) << "no temporary file appeared";
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    ASSERT_GT(got, 0);
    for (ssize_t at = 0; at < got && !killed;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string(event->name).starts_with(".tovrin-"))
        killed = ::kill(child, SIGKILL) == 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "done before it was killed";
  const std::vector<std::string> left = test::ListDir(mount.Path());
  ASSERT_EQ(left.size(), 1u);
  const std::string leftover = left[0];
  const std::string lookalike = ".tovrin-0123456789abcdef.part";
  test::WriteWholeFile(mount.Path() + "/" + lookalike, {'x'});

  const std::string names = test::FixtureImage("names");
  const auto recovered = RunCli({"recover", names, mount.Path(), "0x14800"});
  EXPECT_EQ(recovered.exitCode, 0) << recovered.err;
  const std::string keptLine = "tovrin-cli: warning: " + mount.Path() + "/" + lookalike +
                               " looks like a temporary file an interrupted restore left; left "
                               "alone: not made by tovrin\n";
  EXPECT_EQ(recovered.err, "tovrin-cli: " + mount.Path() + "/" + leftover +
                               ": removed, a temporary file an interrupted restore left\n" +
                               keptLine);
  EXPECT_EQ(test::ListDir(mount.Path()), (std::vector<std::string>{lookalike, "small.txt"}));

  const auto extracted = RunCli({"extract", names, "0x14C00", mount.Path() + "/one.bin"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(extracted.err, keptLine);
  EXPECT_EQ(test::ReadWholeFile(mount.Path() + "/" + lookalike), std::vector<uint8_t>{'x'});
}

}  // namespace
}  // namespace tovrin

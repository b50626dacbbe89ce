// tovrin-cli info: the summary of a volume, and one-line errors.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/cli/CliRunner.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using test::RunCli;

TEST(CliInfo, PrintsTheSummaryAndGeometry) {
  const auto result = RunCli({"info", test::FixtureImage("big-clusters")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const char* line : {"驱动器名称: Big Clusters\n", "大小 : 31 MB\n", "MFT位置 : 0x20000\n",
                           "BytesPerFileRecord: 1024\n", "BytesPerCluster: 65536\n",
                           "BytesPerSector: 512\n", "SectorsPerCluster: 128\n"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "in\n" << result.out;
  EXPECT_NE(result.out.find("序号: "), std::string::npos);
}

TEST(CliInfo, OneLineErrorAndFailureForVolumesItCannotRead) {
  const test::TempFile notNtfs = test::BootSectorOnlyImage({.oem = "MSDOS5.0"});
  const test::TempFile impossible = test::BootSectorOnlyImage({.bytesPerSector = 0});

  for (const std::string& path : {std::string("/nonexistent/volume.img"), notNtfs.Path(),
                                  impossible.Path(), std::string("/")}) {
    const auto result = RunCli({"info", path});
    EXPECT_NE(result.exitCode, 0) << path;
    EXPECT_EQ(result.out, "") << path;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  EXPECT_NE(RunCli({"info"}).exitCode, 0);
  EXPECT_EQ(RunCli({"info", "/nonexistent/volume.img"}).err,
            "tovrin-cli: cannot open /nonexistent/volume.img: No such file or directory\n");
  EXPECT_NE(RunCli({"frobnicate"}).exitCode, 0);
  EXPECT_NE(RunCli({}).exitCode, 0);
  // Options are named when unknown, not met with the usage alone.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--frobnicate"},
                                               {"info", "--frobnicate", "x.img"},
                                               {"scan", "-v", "x.img"}}) {
    const auto result = RunCli(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err.rfind("tovrin-cli: unknown option ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("usage"), std::string::npos) << result.err;
  }
}

TEST(CliInfo, RefusesWhatCannotHoldAVolume) {
  test::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A sound boot sector, one byte short: zeros must not stand in for it.
  const std::vector<uint8_t> boot = [] {
    const BootSector sector = test::MakeBootSector({});
    return std::vector<uint8_t>(sector.begin(), sector.end() - 1);
  }();
  test::WriteWholeFile(dir / "short.img", boot);
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      // Used to wait for a writer forever.
      {fifo, "tovrin-cli: cannot open " + fifo + ": not a regular file or block device\n"},
      {"/dev/null", "tovrin-cli: cannot open /dev/null: not a regular file or block device\n"},
      {dir.Path(),
       "tovrin-cli: cannot open " + dir.Path() + ": not a regular file or block device\n"},
      // Used to print the summary and exit 0.
      {dir / "short.img",
       "tovrin-cli: " + dir / "short.img" + " is not an NTFS volume (it ends after 511 bytes)\n"},
  };
  for (const auto& c : cases) {
    const auto result = RunCli({"info", c.path});
    EXPECT_EQ(result.exitCode, 1) << c.path;
    EXPECT_EQ(result.out, "") << c.path;
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace tovrin

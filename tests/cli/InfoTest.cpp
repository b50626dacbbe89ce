// tovrin-cli info: the summary of a volume, and one-line errors.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ntfs/uNTFS.h"
#include "tests/cli/CliRunner.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using test::RunCli;

// Opens the image as a VolumeFile and reads its boot sector, so the expected serial text comes
// from the image itself rather than a fixed value.
BootSector ReadBootSectorOf(const std::string& image) {
  VolumeFile volume(image);
  return ReadBootSector(volume.Handle());
}

TEST(CliInfo, PrintsTheSummaryAndGeometryInOneLanguage) {
  // Chinese under a Chinese locale, the window's words; English under any
  // other. The summary used to be Chinese and the geometry English.
  const std::string image = test::FixtureImage("big-clusters");
  const std::string serial = SerialText(VolumeSerialOf(ReadBootSectorOf(image)));
  // Each case pairs a locale with the exact stdout of info: zh_TW gets the same Chinese text as
  // zh_CN, and C and en_GB both get English.
  const struct {
    const char* locale;
    std::string out;
  } cases[] = {
      {"zh_CN.UTF-8",
       "驱动器名称: Big Clusters\n序号: " + serial +
           "\n大小 : 31 MB\nMFT位置 : 0x20000\n每个文件记录字节数: 1024\n每簇字节数: 65536\n"
           "每扇区字节数: 512\n每簇扇区数: 128\n"},
      {"zh_TW.UTF-8",
       "驱动器名称: Big Clusters\n序号: " + serial +
           "\n大小 : 31 MB\nMFT位置 : 0x20000\n每个文件记录字节数: 1024\n每簇字节数: 65536\n"
           "每扇区字节数: 512\n每簇扇区数: 128\n"},
      {"C.UTF-8", "Label: Big Clusters\nSerial number: " + serial +
                      "\nSize: 31 MB\nMFT location: 0x20000\nBytesPerFileRecord: 1024\n"
                      "BytesPerCluster: 65536\nBytesPerSector: 512\nSectorsPerCluster: 128\n"},
      {"en_GB.UTF-8", "Label: Big Clusters\nSerial number: " + serial +
                          "\nSize: 31 MB\nMFT location: 0x20000\nBytesPerFileRecord: 1024\n"
                          "BytesPerCluster: 65536\nBytesPerSector: 512\nSectorsPerCluster: 128\n"},
  };
  for (const auto& c : cases) {
    // Tags each failure with the locale being checked, since all four cases share the same
    // expectations.
    SCOPED_TRACE(c.locale);
    const auto result = test::RunCliInLocale(c.locale, {"info", image});
    // Streams stderr on failure so a nonzero exit shows its reason.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
  // The summary scan prints goes by the same rule.
  const auto chinese = test::RunCliInLocale("zh_CN.UTF-8", {"scan", image});
  // rfind(prefix, 0) == 0 is a starts-with test: scan writes its summary to stderr, not stdout,
  // and that summary must begin with the label line.
  EXPECT_EQ(chinese.err.rfind("驱动器名称: Big Clusters\n", 0), 0u) << chinese.err;
  EXPECT_NE(chinese.err.find("\n文件数量 : "), std::string::npos) << chinese.err;
  EXPECT_NE(chinese.err.find("\n找到 6 个已删除的文件\n"), std::string::npos) << chinese.err;
  // RunCli sets no locale, and the test expects the English summary from it.
  const auto english = RunCli({"scan", image});
  EXPECT_EQ(english.err.rfind("Label: Big Clusters\n", 0), 0u) << english.err;
  EXPECT_NE(english.err.find("\nMFT size: "), std::string::npos) << english.err;
  EXPECT_NE(english.err.find("\nfound 6 deleted files\n"), std::string::npos) << english.err;
}

TEST(CliInfo, OneLineErrorAndFailureForVolumesItCannotRead) {
  // One boot sector carries a different OEM field, and the other a zero bytes-per-sector, a
  // geometry no volume can have.
  const test::TempFile notNtfs = test::BootSectorOnlyImage({.oem = "MSDOS5.0"});
  const test::TempFile impossible = test::BootSectorOnlyImage({.bytesPerSector = 0});

  // The four paths are a missing file, a non-NTFS image, an impossible geometry and a directory;
  // each must fail without printing to stdout.
  for (const std::string& path : {std::string("/nonexistent/volume.img"), notNtfs.Path(),
                                  impossible.Path(), std::string("/")}) {
    const auto result = RunCli({"info", path});
    EXPECT_NE(result.exitCode, 0) << path;
    EXPECT_EQ(result.out, "") << path;
    // Counting newlines checks that the error is exactly one line, whatever its wording.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  // A missing operand, an unknown command and no arguments at all must each fail, but only a
  // nonzero exit is required here.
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
    // An unknown option exits 2, and its message must both name the option and still mention the
    // usage.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err.rfind("tovrin-cli: unknown option ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("usage"), std::string::npos) << result.err;
  }
}

TEST(CliInfo, RefusesWhatCannotHoldAVolume) {
  test::TempDir dir;
  const std::string fifo = dir / "fifo";
  // Opening a FIFO for reading would block until a writer appears, so info must refuse it by its
  // file type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A sound boot sector, one byte short: zeros must not stand in for it.
  const std::vector<uint8_t> boot = [] {
    const BootSector sector = test::MakeBootSector({});
    // Dropping the last byte leaves 511 bytes, the count the expected error message reports.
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
    // Every case here must exit with exactly 1, leave stdout empty and match stderr in full.
    EXPECT_EQ(result.exitCode, 1) << c.path;
    EXPECT_EQ(result.out, "") << c.path;
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace tovrin

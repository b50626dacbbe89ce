// tovrin-cli on the images people bring: containers scan and restore as the
// raw volume they hold, a damaged one is said in one line, a ddrescue map's
// bad ranges are said per file and counted, and a failing disk's sectors are
// given up on after a retry and listed at the end.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/cli/CliRunner.h"
#include "tests/support/Containers.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using test::RunCli;

// The fields of the row whose field `field` is `value`; empty when there is none.
std::vector<std::string> RowWith(const std::string& out, size_t field, const std::string& value) {
  // Lines are searched in order and the first match is returned; a line with too few fields, such
  // as a short summary line, is passed over instead of being indexed out of range.
  for (const auto& fields : test::TabSeparatedLines(out))
    if (fields.size() > field && fields[field] == value) return fields;
  // Callers test for no match with empty().
  return {};
}
std::vector<std::string> RowNamed(const std::string& out, const std::string& name) {
  // Field 2 is where these tests look for file names.
  return RowWith(out, 2, name);
}

// Name -> sha256 of every file under dir.
std::map<std::string, std::string> Restored(const std::string& dir) {
  std::map<std::string, std::string> files;
  // Keys are paths relative to dir, so a file restored into a subdirectory is keyed as sub/name.
  // Two restores into different directories compare equal when they hold the same names with the
  // same contents. Directories themselves are left out.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), dir).string()] =
          test::Sha256OfFile(entry.path().string());
  return files;
}

void WriteText(const std::string& path, const std::string& text) {
  // The text's bytes are written as they are, with no newline added.
  test::WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(CliContainers, EachScansAndRestoresAsItsRawVolume) {
  const std::string image = test::FixtureImage("demo-volume");
  ASSERT_FALSE(image.empty());
  test::TempDir dir;
  const auto made = test::MakeContainers(image, dir / "made");
  // An empty list is taken to mean there is no tool to make containers, and the test then skips
  // instead of failing.
  if (made.empty()) GTEST_SKIP() << "no tool to make containers";
  const auto raw = RunCli({"scan", image});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // More than two lines, so the reference the containers are compared with is not a near-empty
  // scan that a failing read could also match.
  ASSERT_GT(test::TabSeparatedLines(raw.out).size(), 2u);
  // The raw image's restore is the reference that each container's restore must equal.
  ASSERT_EQ(RunCli({"recover", image, dir / "raw"}).exitCode, 0);
  const auto rawFiles = Restored(dir / "raw");
  ASSERT_FALSE(rawFiles.empty());
  // Every deleted file restored is the one the truth table names.
  for (const test::TruthRow& row :
       test::DeletedRowsInWalkOrder(test::FixtureTruthPath("demo-volume"))) {
    // Rows with a negative size are not checked against the restored files.
    if (row.size < 0) continue;
    ASSERT_EQ(rawFiles.count(row.name), 1u) << row.name;
    EXPECT_EQ(rawFiles.at(row.name), row.sha256) << row.name;
  }
  // Numbers the targets restored-1, restored-2, and so on, so no container restores into a
  // directory another one filled.
  int n = 0;
  for (const test::MadeContainer& c : made) {
    SCOPED_TRACE(c.kind);
    const auto scan = RunCli({"scan", c.path});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    // The whole output must be the same as the raw image's, byte for byte.
    EXPECT_EQ(scan.out, raw.out);
    const std::string target = dir / ("restored-" + std::to_string(++n));
    const auto recover = RunCli({"recover", c.path, target});
    EXPECT_EQ(recover.exitCode, 0) << recover.err;
    EXPECT_EQ(Restored(target), rawFiles);
  }
}

TEST(CliContainers, ADamagedOneIsSaidInOneLine) {
  const std::string image = test::FixtureImage("demo-volume");
  test::TempDir dir;
  std::vector<test::MadeContainer> made = test::MakeContainers(image, dir.Path());
  // Only the E01 kind split into 1 MiB segments is kept, since removing one of its segments is
  // what damages it.
  std::erase_if(made, [](const auto& c) { return c.kind != "E01, 1 MiB segments"; });
  if (made.empty()) GTEST_SKIP() << "ewfacquire missing";
  // The fourth segment goes and the ones before it stay, so the image ends after image.E03.
  std::filesystem::remove(dir / "ewf/image.E04");
  for (const char* command : {"info", "scan"}) {
    const auto result = RunCli({command, made[0].path});
    EXPECT_EQ(result.exitCode, 1);
    // A failed open prints nothing on stdout and one line on stderr, the same for info as for
    // scan.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tovrin-cli: cannot open " + made[0].path +
                              ": EnCase image: segment image.E04 is missing (the image goes on "
                              "after image.E03)\n");
  }
}

class CliMapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = test::FixtureImage("names");
    ASSERT_FALSE(image_.empty());
    // In the map written below, the '-' block 0x15400+0x800 and the '/' block 0xA16000+0x200 are
    // the two not rescued. That gives 0x800 + 0x200 = 2048 + 512 = 2560 bytes in 2 ranges, and
    // 0xA16000 / 4096 = 2582, the cluster named.
    map_ = dir_ / "names.map";
    // Records 69 and 70 (multi-cluster.bin, 假期照片.jpg) and a cluster of
    // old/notes.txt (2582) not rescued: a bad-sector block, a non-scraped one.
    WriteText(map_,
              "# Mapfile. Created by GNU ddrescue version 1.27\n"
              "# current_pos  current_status  current_pass\n"
              "0x00A15000     +               1\n"
              "#      pos        size  status\n"
              "0x00000000  0x00015400  +\n"
              "0x00015400  0x00000800  -\n"
              "0x00015C00  0x00A00400  +\n"
              "0x00A16000  0x00000200  /\n"
              "0x00A16200  0x005E9E00  +\n");
  }
  test::TempDir dir_;
  std::string image_, map_;
};

TEST_F(CliMapFile, TheScanSaysWhatWasNotRescuedPerFile) {
  const auto result = RunCli({"scan", image_, "--mapfile", map_});
  EXPECT_EQ(result.exitCode, 1) << "the list lacks what those records held";
  // Compared at position 0: the map's note must be the first line on stderr.
  EXPECT_EQ(result.err.find("tovrin-cli: " + map_ + ": 2560 bytes of " + image_ +
                            " not rescued (2 ranges), read as unreadable\n"),
            0u)
      << result.err;
  // The 0x800-byte '-' block spans 0x15400 to 0x15BFF and holds two records, 0x400 bytes each.
  EXPECT_NE(result.err.find("tovrin-cli: 2 MFT records could not be read (bytes 0x15400 to "
                            "0x15BFF): the files in them are not listed\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(RowNamed(result.out, "multi-cluster.bin").empty());
  EXPECT_TRUE(RowNamed(result.out, "假期照片.jpg").empty());
  // Field 0 is matched against "78". The 14-field check comes first so that fields 9 and 13 exist.
  const auto notes = RowWith(result.out, 0, "78");  // old/notes.txt
  ASSERT_EQ(notes.size(), 14u) << result.out;
  EXPECT_EQ(notes[9], "unreadable");
  EXPECT_EQ(notes[13], "1");

  // Without the map, all is read (the copy holds zeros there, not the files).
  EXPECT_EQ(RunCli({"scan", image_}).exitCode, 0);
}

TEST_F(CliMapFile, TheRestoreWritesZerosThereAndCountsThem) {
  const auto result =
      RunCli({"recover", image_, dir_ / "out", "--mapfile", map_, "--match", "notes"});
  // Exit 1 even though both files are written, because one of them has unreadable parts.
  EXPECT_EQ(result.exitCode, 1);
  // The 512 bytes are the '/' block at 0xA16000, the cluster of old/notes.txt.
  EXPECT_NE(result.out.find(" (512 bytes unreadable, written as zeros)"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("restored 2 of 2 files, 1 with unreadable parts"), std::string::npos)
      << result.out;
}

TEST_F(CliMapFile, ABadMapIsRefusedWithItsLine) {
  const std::string bad = dir_ / "bad.map";
  const struct {
    std::string text;
    std::string err;
  } cases[] = {
      {"0 +\n0 512 +\n# x\n1024 512 +\n",
       bad + ": line 4: the block at 0x400 does not follow the one before, which ends at 0x200"},
      {"0 + 1\n0 0x2000000 +\n", bad + ": line 2: the map says bytes up to 0x2000000 were rescued, "
                                       "but the image has 16777216 bytes (a map of another copy?)"},
      {"Mapfile\n", bad + ": line 1: not a ddrescue map (no status line: POSITION STATUS PASS)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The same file is rewritten for each case.
    WriteText(bad, c.text);
    const auto result = RunCli({"scan", image_, "--mapfile", bad});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tovrin-cli: " + c.err + "\n");
  }
  // A map that cannot be opened is an input failure, exit 1, reported with the system's error
  // text.
  const auto missing = RunCli({"info", image_, "--mapfile", dir_ / "none.map"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "tovrin-cli: " + dir_ / "none.map: No such file or directory\n");
  // --mapfile with nothing after it is a usage error: exit 2, not 1.
  const auto noFile = RunCli({"scan", image_, "--mapfile"});
  EXPECT_EQ(noFile.exitCode, 2);
  EXPECT_EQ(noFile.err,
            "tovrin-cli: --mapfile needs a FILE: the map ddrescue wrote while copying VOLUME\n");
}

TEST(CliFailingDisk, SectorsThatFailAreGivenUpOnAndListedAtTheEnd) {
  const std::string names = test::FixtureImage("names");
  // Record 69 and a cluster of old/notes.txt fail when read, as a dying
  // disk's do; nothing says so beforehand.
  const auto result =
      test::RunCliThrough("TOVRIN_FAILING=0x15400+0x400,10575872+512", {"scan", names});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("tovrin-cli: 1 MFT record could not be read (bytes 0x15400 to "
                            "0x157FF): the files in them are not listed\n"),
            std::string::npos)
      << result.err;
  // The 0x400 failing bytes at 0x15400 are the two 512-byte sectors counted here.
  EXPECT_NE(result.err.find("tovrin-cli: 2 sectors of " + names +
                            " could not be read (read errors): bytes 0x15400-0x157FF; read as "
                            "zeros where restored\n"),
            std::string::npos)
      << result.err;
  // Record 70 comes after the failing record 69 and is still listed.
  EXPECT_FALSE(RowNamed(result.out, "假期照片.jpg").empty()) << "the scan went on past them";

  // A restore that meets them writes zeros there and says so.
  test::TempDir dir;
  // Only the notes cluster fails here, so this restore meets no failing MFT record.
  const auto recover = test::RunCliThrough("TOVRIN_FAILING=10575872+512",
                                           {"recover", names, dir / "out", "--match", "notes"});
  EXPECT_EQ(recover.exitCode, 1);
  EXPECT_NE(recover.out.find(" (512 bytes unreadable, written as zeros)"), std::string::npos)
      << recover.out;
}

}  // namespace
}  // namespace tovrin

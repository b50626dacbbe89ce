// tovrin-cli scan: the rows on stdout against the truth tables of the
// fixtures and the shared corpus, the summary on stderr, the exit codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/cli/CliRunner.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::RunCli;

const char* const kHeader =
    "record\tlocation\tname\textension\tsize\tbytes\tcreated\tmodified\tpath\tstate\tclusters\t"
    "lost_clusters\tnow_in";

// The deleted rows of the truth table, in walk order, against the output.
void ExpectListsTheDeletedFiles(const std::string& image, const std::string& truthPath) {
  const auto result = RunCli({"scan", image});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto expected = test::DeletedRowsInWalkOrder(truthPath);

  const auto lines = test::TabSeparatedLines(result.out);
  ASSERT_EQ(result.out.substr(0, result.out.find('\n')), kHeader);
  ASSERT_EQ(lines.size(), expected.size() + 1) << result.out;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& f = lines[i + 1];
    SCOPED_TRACE(expected[i].name);
    ASSERT_EQ(f.size(), 13u);
    EXPECT_EQ(f[0], std::to_string(expected[i].record));
    EXPECT_EQ(f[1], expected[i].location);
    EXPECT_EQ(f[2], expected[i].name);
    EXPECT_EQ(f[5], std::to_string(expected[i].size));
    EXPECT_EQ(f[4], std::to_string(std::max<int64_t>(1, expected[i].size / 1024)) + " KB");
    EXPECT_FALSE(f[6].empty());
    // Where the table says no more, every deleted file is intact and was
    // somewhere the walk can name.
    EXPECT_TRUE(f[8].ends_with(expected[i].name)) << f[8];
    if (expected[i].content.empty()) {
      EXPECT_EQ(f[9], "intact");
      EXPECT_EQ(f[11], "0");
      EXPECT_EQ(f[12], "");
      continue;
    }
    EXPECT_EQ(f[8], expected[i].path);
    EXPECT_EQ(f[9], expected[i].content);
    EXPECT_EQ(f[10], std::to_string(expected[i].clusters));
    EXPECT_EQ(f[11], std::to_string(expected[i].lostClusters));
    EXPECT_EQ(f[12], expected[i].nowIn);
  }
  // The summary lines info shows, then the count; none of the window's messages.
  EXPECT_EQ(result.err.find("Label: "), 0u) << result.err;
  EXPECT_NE(result.err.find("\nRecords: "), std::string::npos);
  const std::string count = "\nfound " + std::to_string(expected.size()) + " deleted files\n";
  EXPECT_EQ(result.err.rfind(count), result.err.size() - count.size()) << result.err;
  EXPECT_EQ(result.err.find("扫描完成"), std::string::npos) << result.err;
}

TEST(CliScan, ListsTheDeletedFilesOfTheFixtures) {
  for (const char* name : {"names", "mft-list", "demo-volume", "shapes", "reuse"}) {
    SCOPED_TRACE(name);
    ExpectListsTheDeletedFiles(test::FixtureImage(name), test::FixtureTruthPath(name));
  }
}

TEST(CliScan, ListsTheDeletedFilesOfAVolumeWindowsMade) {
  const std::string image = test::CorpusImage("win10-deleted.img.gz");
  if (image.empty()) GTEST_SKIP() << "no shared corpus";
  ExpectListsTheDeletedFiles(image, test::CorpusDir() + "/win10-deleted.truth.tsv");
}

TEST(CliScan, OneLineErrorForVolumesItCannotScan) {
  const test::TempFile notNtfs = test::BootSectorOnlyImage({.oem = "MSDOS5.0"});
  // NTFS boot sector, but nothing where the MFT should be.
  const test::TempFile noMft = test::BootSectorOnlyImage({}, 1 << 20);

  const struct {
    std::string path;
    std::string error;  // the start of the one line on stderr
  } cases[] = {
      {"/nonexistent/volume.img",
       "tovrin-cli: cannot open /nonexistent/volume.img: No such file or directory\n"},
      {"/dev/null", "tovrin-cli: cannot open /dev/null: not a regular file or block device\n"},
      // Both used to print the summary lines they could fill in first.
      {notNtfs.Path(), "tovrin-cli: " + notNtfs.Path() + " is not an NTFS volume\n"},
      {noMft.Path(), "tovrin-cli: cannot read the MFT of " + noMft.Path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = RunCli({"scan", c.path});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.compare(0, c.error.size(), c.error), 0) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  EXPECT_EQ(RunCli({"scan"}).exitCode, 2);
  EXPECT_EQ(RunCli({"scan", "a", "b"}).exitCode, 2);
}

TEST(CliScan, NamesThatWouldBreakALineAreEscaped) {
  // Deleted files whose names hold a tab, a line end, a carriage return, a
  // backslash and a NUL (NTFS keeps any of them): each name field, and the
  // path made of it, stays on its line and reads back unambiguously. A NUL
  // used to be printed as it is.
  using namespace test;
  constexpr int64_t kMft = 4 * 4096;
  VolumeImage image(1 << 20);
  image.Put(0, MakeBootSector({}));
  image.Put(kMft, MakeFileRecord({.flags = 1,
                                  .recordNumber = 0,
                                  .attributes = {NonResidentAttribute(
                                      kData, EncodeRuns({{16, 4, false}}), 0, 15, 16 * 4096)}}));
  const struct {
    std::u16string name;
    const char* field;
  } cases[] = {
      {u"tab\there", "tab\\there"},
      {u"line\nend", "line\\nend"},
      {u"cr\rhere", "cr\\rhere"},
      {u"back\\slash", "back\\\\slash"},
      {std::u16string(u"nul\0here", 8), "nul\\0here"},
      {u"\\0", "\\\\0"},
  };
  uint32_t record = 30;
  for (const auto& c : cases) {
    image.Put(kMft + record * 1024,
              MakeFileRecord({.recordNumber = record,
                              .attributes = {StandardInformation(0, 0), FileName(c.name, 1),
                                             ResidentAttribute(kData, Bytes{'x'})}}));
    ++record;
  }
  const TempFile file = image.WriteTempFile();
  const auto result = RunCli({"scan", file.Path()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto lines = TabSeparatedLines(result.out);
  ASSERT_EQ(lines.size(), std::size(cases) + 1) << result.out;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].field);
    ASSERT_EQ(lines[i + 1].size(), 13u);
    EXPECT_EQ(lines[i + 1][2], cases[i].field);
    EXPECT_EQ(lines[i + 1][8], cases[i].field) << "the path: in the root";
  }
}

}  // namespace
}  // namespace tovrin

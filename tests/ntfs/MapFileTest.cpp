// ddrescue's map files: what they mark not rescued, and the line of what is
// wrong in one that is not a map.

#include <gtest/gtest.h>

#include "ntfs/MapFile.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

// The comment lines ddrescue writes before its status line; each case adds the status line and
// blocks after it, so the parser has to pass over the leading "#" lines first.
const char* const kHeading =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue -d /dev/sdb disk.img disk.map\n"
    "# Start time:   2024-03-01 10:00:00\n"
    "# current_pos  current_status  current_pass\n";

// Each case parses a map and compares the unrescued half-open [begin, end) ranges. In the first
// case the -, /, * and ? blocks run without a gap: 0x117000+0x200=0x117200, +0x1000=0x118200,
// +0x7E00=0x120000, +0x48000=0x168000. They come back as the one range {0x117000, 0x168000}. The
// last + block ends at 0x200000, the image size, so no tail is added.
TEST(DdrescueMap, WhatIsNotFinishedIsUnreadable) {
  // In the third case 0100 is octal, 64, so the - block is [1024, 1088) and the + block after it
  // starts at 1088. Its status line "1024 -" has no pass field, and the parser has to accept that.
  const struct {
    const char* what;
    std::string text;
    // -1 is a copy whose size is unknown. Then nothing past the map's last block is added, as the
    // last case shows.
    int64_t imageSize;
    std::vector<ByteRange> unrescued;
  } cases[] = {
      {"every kind of block that is not finished",
       std::string(kHeading) + "0x00120000     ?               1\n"
                               "#      pos        size  status\n"
                               "0x00000000  0x00117000  +\n"
                               "0x00117000  0x00000200  -\n"
                               "0x00117200  0x00001000  /\n"
                               "0x00118200  0x00007E00  *\n"
                               "0x00120000  0x00048000  ?\n"
                               "0x00168000  0x00098000  +\n",
       0x200000,
       {{0x117000, 0x168000}}},
      {"finished", "0 + 1\n0 1048576 +\n", 1048576, {}},
      {"decimal, octal, blanks and comments after blanks, no pass (before 1.20)",
       "  # a map edited by hand\n\n1024 -\n0 1024 +   # good\n1024\t0100 -\n1088 960 + #\r\n",
       2048,
       {{1024, 1088}}},
      {"bytes of the copy past the map's end were never read",
       "0 +\n0 4096 +\n",
       8192,
       {{4096, 8192}}},
      {"nor those before its start", "0 +\n512 512 +\n", 1024, {{0, 512}}},
      {"a bad block may lie past the copy's end (ddrescue wrote nothing there)",
       "0 ?\n0 1024 +\n1024 1024 -\n",
       1024,
       {{1024, 2048}}},
      {"the size of the copy unknown", "0 ?\n0 1024 -\n1024 1024 +\n", -1, {{0, 1024}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const std::optional<DdrescueMap> map = ParseDdrescueMap(c.text, c.imageSize, error);
    // ASSERT ends the test at the first map refused and prints the parser's message, so the
    // comparison below never reads an empty optional.
    ASSERT_TRUE(map) << error;
    EXPECT_EQ(map->unrescued, c.unrescued);
  }
}

TEST(DdrescueMap, WhatIsNotAMapIsRefusedWithItsLine) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "line 1: not a ddrescue map (no status line: POSITION STATUS PASS)"},
      {"# only comments\n", "line 1: not a ddrescue map (no status line: POSITION STATUS PASS)"},
      {"hello world\n", "line 1: not a ddrescue map (no status line: POSITION STATUS PASS)"},
      {"0 X 1\n", "line 1: not a ddrescue map (no status line: POSITION STATUS PASS)"},
      {"# x\n0 + 1\n0 512\n", "line 3: not a block of a ddrescue map (POSITION SIZE STATUS)"},
      {"0 + 1\n0 512 +\n512 0x 1\n", "line 3: \"512 0x 1\" is not POSITION SIZE STATUS"},
      {"0 + 1\n0 -512 +\n", "line 2: \"0 -512 +\" is not POSITION SIZE STATUS"},
      {"0 + 1\n0 512 F\n", "line 2: status \"F\" is none of ? * / - +"},
      {"0 + 1\n0 512 +\n1024 512 +\n",
       "line 3: the block at 0x400 does not follow the one before, which ends at 0x200"},
      {"0 + 1\n0 1024 +\n512 512 -\n",
       "line 3: the block at 0x200 does not follow the one before, which ends at 0x400"},
      {"0 + 1\n0 4096 +\n4096 4096 +\n",
       "line 3: the map says bytes up to 0x2000 were rescued, but the image has 6000 bytes (a "
       "map of another copy?)"},
      {"0 + 1\n0 0x7FFFFFFFFFFFFFFF +\n1 0x7FFFFFFFFFFFFFFF -\n",
       "line 2: the map says bytes up to 0x7FFFFFFFFFFFFFFF were rescued, but the image has 6000 "
       "bytes (a map of another copy?)"},
      {"0 + 1\n9 0x7FFFFFFFFFFFFFFF -\n", "line 2: the block ends past the largest position"},
      {std::string("0 + 1\n0 5\0 +\n", 13), "line 2: not a ddrescue map (binary data)"},
  };
  for (const auto& c : cases) {
    // The last case is built with an explicit length of 13 so that its NUL byte stays in the text;
    // that NUL is what gets it refused as binary data.
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseDdrescueMap(c.text, 6000, error));
    EXPECT_EQ(error, c.error);
  }
}

// MapFileBeside tries the image's name with ".map" and ".log" appended and gives "" when neither
// exists; with both present ".map" wins. ReadDdrescueMap puts the path it was given before every
// error.
TEST(DdrescueMap, FoundBesideTheImageAndReadFromItsFile) {
  test::TempDir dir;
  const std::string image = dir / "disk.img";
  // The image holds 4096 bytes, so the map below, whose last block ends at 1536 + 2560 = 4096,
  // fits it exactly.
  test::WriteWholeFile(image, std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(MapFileBeside(image), "");
  const std::string text = "0 +\n0 1024 +\n1024 512 -\n1536 2560 +\n";
  test::WriteWholeFile(dir / "disk.img.log", std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(MapFileBeside(image), image + ".log");
  test::WriteWholeFile(dir / "disk.img.map", std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(MapFileBeside(image), image + ".map") << "the usual name first";

  std::string error;
  // ImageSizeOf gives the size the map's rescued blocks are checked against.
  const auto map = ReadDdrescueMap(image + ".map", ImageSizeOf(image), error);
  ASSERT_TRUE(map) << error;
  EXPECT_EQ(map->unrescued, (std::vector<ByteRange>{{1024, 1536}}));
  EXPECT_FALSE(ReadDdrescueMap(dir / "none.map", 4096, error));
  // A missing file gives its path followed by the system's text for the failed open.
  EXPECT_EQ(error, dir / "none.map: No such file or directory");
  // A directory is refused before any parsing.
  EXPECT_FALSE(ReadDdrescueMap(dir.Path(), 4096, error));
  EXPECT_EQ(error, dir.Path() + ": not a regular file");
  test::WriteWholeFile(dir / "bad.map", {'0', ' ', '+', '\n', 'x', '\n'});
  EXPECT_FALSE(ReadDdrescueMap(dir / "bad.map", 4096, error));
  EXPECT_EQ(error, dir / "bad.map: line 2: not a block of a ddrescue map (POSITION SIZE STATUS)");
}

}  // namespace
}  // namespace tovrin

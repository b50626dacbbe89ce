// tovrin-cli extract: restores byte-exact and silently; one-line errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/cli/CliRunner.h"
#include "tests/support/Fixtures.h"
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
    EXPECT_EQ(result.out, "");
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

}  // namespace
}  // namespace tovrin

// Reading real volumes: access, label, summary of the fixture volumes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ntfs/uNTFS.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::FixtureImage;

TEST(VolumeLabel, ComesFromTheVolumeRecord) {
  const struct {
    const char* fixture;
    const char* label;
  } cases[] = {
      {"names", "恢复测试"},
      {"mft-list", "MFT List"},
      {"big-clusters", "Big Clusters"},
  };
  for (const auto& c : cases) {
    const std::string image = FixtureImage(c.fixture);
    ASSERT_FALSE(image.empty()) << c.fixture;
    EXPECT_EQ(GetDriveVolumeName(image), c.label) << c.fixture;
  }
}

}  // namespace
}  // namespace tovrin

#pragma once

// A test whose volume is a private copy of the `names` fixture on a loop
// device, mounted through ntfs-3g: what a user restoring onto the volume they
// scan would have. Skips, saying why, without root, loop devices or FUSE.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/Fixtures.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TempDir.h"

namespace tovrin::test {

class MountedFixtureVolume : public testing::Test {
 protected:
  void SetUp() override {
    const std::string fixture = FixtureImage("names");
    if (fixture.empty()) GTEST_SKIP() << "no fixture";
    image_ = dir_ / "names.img";
    WriteWholeFile(image_, ReadWholeFile(fixture));
    loop_ = std::make_unique<LoopDevice>(image_);
    if (loop_->Path().empty()) GTEST_SKIP() << loop_->Why();
    mount_ = std::make_unique<NtfsMount>(loop_->Path());
    if (mount_->Path().empty()) GTEST_SKIP() << mount_->Why();
  }
  void TearDown() override {
    mount_.reset();
    loop_.reset();
  }

  TempDir dir_;
  std::string image_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<NtfsMount> mount_;
};

}  // namespace tovrin::test

// Where a restore's target lies seen from the scanned volume: the verdict on
// stretches of storage as a table, then the system's own view through loop
// devices, partition nodes and ntfs-3g mounts (root only).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ntfs/DiskVolumes.h"
#include "recover/TargetPlace.h"
#include "tests/support/DiskBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/MountedVolume.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

// Builds a stretch of a block device: isFile false, the device number, inode 0, the first byte, a
// length and a display name. Length -1 is read in the table below as running to the end of the
// device.
StorageStretch Device(uint64_t device, int64_t first, int64_t length, const char* name) {
  return {false, device, 0, first, length, name};
}
// Builds a stretch of a regular file, told apart by isFile and the inode on device 7, so it can
// share numbers with a Device stretch without matching it.
StorageStretch File(uint64_t inode, int64_t first, int64_t length) {
  return {true, 7, inode, first, length, "disk.img"};
}

TEST(TargetPlace, SharedBytesAndSharedDisks) {
  // The same partition seen two ways: as its own device from byte 0, and as 1000 bytes from byte
  // 2048 of the whole disk. Rows that list both sides let the check match on either.
  const StorageStretch sdb1 = Device(0x811, 0, 1000, "/dev/sdb1");
  const StorageStretch sdbOf1 = Device(0x810, 2048, 1000, "/dev/sdb");
  const struct {
    const char* name;
    std::vector<StorageStretch> scanned;
    std::vector<StorageStretch> target;
    // The outcomes used are SameVolume when any byte is shared, SameDisk when only the disk is
    // shared, and Elsewhere otherwise.
    TargetPlace place;
  } rows[] = {
      {"the same partition", {sdb1, sdbOf1}, {sdb1, sdbOf1}, TargetPlace::SameVolume},
      {"another partition of the disk",
       {sdb1, sdbOf1},
       {Device(0x812, 0, 500, "/dev/sdb2"), Device(0x810, 3048, 500, "/dev/sdb")},
       TargetPlace::SameDisk},
      {"the partition right after, sharing no byte",
       {sdbOf1},
       {Device(0x810, 3048, 1, "/dev/sdb")},
       TargetPlace::SameDisk},
      {"one byte shared at the end",
       {sdbOf1},
       {Device(0x810, 3047, 10, "/dev/sdb")},
       TargetPlace::SameVolume},
      {"the whole disk scanned",
       {Device(0x810, 0, -1, "/dev/sdb")},
       {sdbOf1},
       TargetPlace::SameVolume},
      {"a partition of a disk scanned whole, to its end",
       {Device(0x810, 2048, -1, "/dev/sdb")},
       {Device(0x810, 1 << 30, -1, "/dev/sdb")},
       TargetPlace::SameVolume},
      {"another disk", {sdb1, sdbOf1}, {Device(0x800, 0, -1, "/dev/sda")}, TargetPlace::Elsewhere},
      {"bytes of the scanned image",
       {File(42, 4096, 100)},
       {File(42, 0, -1)},
       TargetPlace::SameVolume},
      {"other bytes of the scanned image: a copy, no disk to spare",
       {File(42, 4096, 100)},
       {File(42, 8192, 100)},
       TargetPlace::Elsewhere},
      {"another image", {File(42, 0, -1)}, {File(43, 0, -1)}, TargetPlace::Elsewhere},
      {"a device and a file of the same numbers",
       {File(0, 0, -1)},
       {Device(7, 0, -1, "x")},
       TargetPlace::Elsewhere},
      {"nothing known of the target", {sdb1}, {}, TargetPlace::Elsewhere},
  };
  for (const auto& row : rows) {
    // The target path is passed for the detail text; the verdict itself comes from the stretches
    // alone.
    const TargetCheck check = CompareStretches(row.scanned, row.target, "/mnt/out");
    EXPECT_EQ(check.place, row.place) << row.name << ": " << check.detail;
    // A detail is written exactly when the verdict is not Elsewhere, so an empty detail marks the
    // harmless case.
    EXPECT_EQ(check.detail.empty(), row.place == TargetPlace::Elsewhere) << row.name;
  }
}

// What a front end is told and asked, and what it answers.
class RecordedQuestions : public TargetPlaceQuestions {
 public:
  // The fixed answer is returned to every question, so one object stands for one way a user could
  // reply.
  explicit RecordedQuestions(bool answer) : answer_(answer) {}
  bool AcceptOnScannedDisk(const TargetCheck&) override {
    // Each callback appends its word and a space, so `said` gives both which calls came and in
    // what order.
    said += "asked ";
    return answer_;
  }
  void Refused(const TargetCheck&) override { said += "refused "; }
  void WritingOnScannedVolume(const TargetCheck&) override { said += "warned "; }
  std::string said;

 private:
  bool answer_;
};

// SameDisk always asks, and the answer decides whatever allowSameVolume says. SameVolume never
// asks: it is refused unless allowed, and then it is written with a warning. Elsewhere writes
// silently.
TEST(TargetPlace, OneRuleForEveryFrontEnd) {
  const struct {
    TargetPlace place;
    bool allowSameVolume;
    bool answer;  // to the question on the scanned disk
    bool write;
    const char* said;
  } rows[] = {
      {TargetPlace::Elsewhere, false, false, true, ""},
      {TargetPlace::SameDisk, false, true, true, "asked "},
      {TargetPlace::SameDisk, false, false, false, "asked "},
      {TargetPlace::SameDisk, true, false, false, "asked "},
      {TargetPlace::SameVolume, false, true, false, "refused "},
      {TargetPlace::SameVolume, true, false, true, "warned "},
  };
  for (const auto& row : rows) {
    // Packs place, permission and answer into one number so a failing row can be picked out in the
    // trace.
    SCOPED_TRACE(static_cast<int>(row.place) * 4 + row.allowSameVolume * 2 + row.answer);
    RecordedQuestions questions(row.answer);
    EXPECT_EQ(MayRestoreInto({row.place, "detail"}, row.allowSameVolume, questions), row.write);
    EXPECT_EQ(questions.said, row.said);
  }
}

// The target lies on the file system that holds the image. This still counts as Elsewhere, since
// restoring there writes beside a copy, not onto the scanned storage.
TEST(TargetPlace, AnImageAndADirectoryBesideIt) {
  test::TempDir dir;
  test::WriteWholeFile(dir / "volume.img", std::vector<uint8_t>(4096, 0));
  const VolumeSource image{dir / "volume.img"};
  // The image's own file system is written to, but the image is a copy.
  EXPECT_EQ(CheckRestoreTarget(image, dir.Path()).place, TargetPlace::Elsewhere);
  // A target that does not exist yet, and an image that is missing, are both judged Elsewhere
  // rather than failing.
  EXPECT_EQ(CheckRestoreTarget(image, dir / "not/made/yet").place, TargetPlace::Elsewhere);
  EXPECT_EQ(CheckRestoreTarget(VolumeSource{dir / "missing.img"}, dir.Path()).place,
            TargetPlace::Elsewhere);
  // The source names a byte range, 512 bytes in and 1024 long. It comes back as one file stretch
  // with that range, not as the blocks of the disk under the file.
  const std::vector<StorageStretch> stretches = StretchesOfVolume({dir / "volume.img", 512, 1024});
  ASSERT_EQ(stretches.size(), 1u) << "a scanned image is not followed to its disk";
  EXPECT_TRUE(stretches[0].isFile);
  EXPECT_EQ(stretches[0].first, 512);
  EXPECT_EQ(stretches[0].length, 1024);
}

class MountedLoopVolume : public test::MountedFixtureVolume {};

// The fixture gives a loop device over image_ that is mounted at mount_. Scanning either the
// device or its backing image with a target inside the mount must be SameVolume.
TEST_F(MountedLoopVolume, TheMountIsTheScannedVolume) {
  const std::string inside = mount_->Path() + "/restored";
  const TargetCheck device = CheckRestoreTarget({loop_->Path()}, inside);
  EXPECT_EQ(device.place, TargetPlace::SameVolume) << device.detail;
  EXPECT_NE(device.detail.find(loop_->Path()), std::string::npos) << device.detail;
  const TargetCheck image = CheckRestoreTarget({image_}, mount_->Path());
  EXPECT_EQ(image.place, TargetPlace::SameVolume)
      << "the image the loop device reads: " << image.detail;

  // A directory outside the mount, and a byte-for-byte copy of the image, are both Elsewhere.
  // Equal content is not the same storage.
  EXPECT_EQ(CheckRestoreTarget({loop_->Path()}, dir_.Path()).place, TargetPlace::Elsewhere);
  test::TempDir other;
  test::WriteWholeFile(other / "copy.img", test::ReadWholeFile(image_));
  EXPECT_EQ(CheckRestoreTarget({other / "copy.img"}, mount_->Path()).place, TargetPlace::Elsewhere);

  // ".." after a name that is not there: judged where the path leads once
  // that name is made, on the mount, not in the directory above it. Used to
  // be judged at the directory the path's text begins with.
  const std::string above = mount_->Path().substr(0, mount_->Path().rfind('/'));
  // above is the directory holding the mount point, and mountName is the mount point's last path
  // component.
  const std::string mountName = mount_->Path().substr(above.size() + 1);
  // Each path passes through a name that does not exist before "..", and each still resolves to
  // the mount or into it.
  for (const std::string& path : {above + "/x/../" + mountName + "/restored",
                                  above + "/x/y/../../" + mountName, mount_->Path() + "/x/.."}) {
    const TargetCheck check = CheckRestoreTarget({image_}, path);
    EXPECT_EQ(check.place, TargetPlace::SameVolume) << path << ": " << check.detail;
  }
  // Two ".." steps climb out of the mount, so this target is not on the scanned volume.
  EXPECT_EQ(CheckRestoreTarget({image_}, mount_->Path() + "/x/../../elsewhere").place,
            TargetPlace::Elsewhere);
}

// Loop devices the system's own view holds, whatever their names say now.
class LoopStacks : public ::testing::Test {
 protected:
  // Copies the fixture so tests can link, unlink and stack loop devices on it without touching the
  // shared file.
  void SetUp() override {
    const std::string fixture = test::FixtureImage("names");
    if (fixture.empty()) GTEST_SKIP() << "no fixture";
    image_ = dir_ / "names.img";
    test::WriteWholeFile(image_, test::ReadWholeFile(fixture));
  }
  void TearDown() override {
    // The mount is released before any loop device under it.
    mount_.reset();
    while (!stack_.empty()) stack_.pop_back();  // the top of a stack first
  }
  test::TempDir dir_;
  std::string image_;
  std::vector<std::unique_ptr<test::LoopDevice>> stack_;
  std::unique_ptr<test::NtfsMount> mount_;
};

TEST_F(LoopStacks, ABackingFileWhoseNameWasRemoved) {
  // Scanned through a second name of the image; the loop device's name for
  // it is gone ("... (deleted)"), and a copy now has that name.
  const std::string second = dir_ / "second-name.img";
  // The hard link keeps the image's inode reachable after its first name is unlinked.
  ASSERT_EQ(::link(image_.c_str(), second.c_str()), 0);
  stack_.push_back(std::make_unique<test::LoopDevice>(image_));
  const test::LoopDevice& loop = *stack_.back();
  if (loop.Path().empty()) GTEST_SKIP() << loop.Why();
  ASSERT_EQ(::unlink(image_.c_str()), 0);
  // The loop device reports its backing file under this name once the name is gone. A decoy placed
  // there must not be taken for the backing file, because the check goes by identity, not by name.
  const std::string decoy = image_ + " (deleted)";
  test::WriteWholeFile(decoy, test::ReadWholeFile(second));
  mount_ = std::make_unique<test::NtfsMount>(loop.Path());
  const test::NtfsMount& mount = *mount_;
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  const struct {
    const char* name;
    std::string scanned;
    TargetPlace place;
  } rows[] = {
      {"the image, by its other name", second, TargetPlace::SameVolume},
      {"a copy under the name the loop device shows", decoy, TargetPlace::Elsewhere},
      {"the loop device", loop.Path(), TargetPlace::SameVolume},
  };
  for (const auto& row : rows) {
    const TargetCheck check = CheckRestoreTarget({row.scanned}, mount.Path() + "/out");
    EXPECT_EQ(check.place, row.place) << row.name << ": " << check.detail;
  }
}

TEST_F(LoopStacks, NineLoopDevicesDeep) {
  // Each on the one before; the check used to give up after eight.
  for (int i = 0; i < 9; ++i) {
    // Each loop device is backed by the one before, and the first by the image, so the mount sits
    // on top of nine layers.
    stack_.push_back(std::make_unique<test::LoopDevice>(i == 0 ? image_ : stack_.back()->Path()));
    if (stack_.back()->Path().empty()) GTEST_SKIP() << stack_.back()->Why();
  }
  mount_ = std::make_unique<test::NtfsMount>(stack_.back()->Path());
  if (mount_->Path().empty()) GTEST_SKIP() << mount_->Why();
  // The bottom image, the first device and one in the middle must all be traced up to the mount.
  for (const std::string& scanned : {image_, stack_.front()->Path(), stack_[4]->Path()}) {
    const TargetCheck check = CheckRestoreTarget({scanned}, mount_->Path() + "/out");
    EXPECT_EQ(check.place, TargetPlace::SameVolume) << scanned << ": " << check.detail;
  }
}

// A loop device over an MBR disk image with partition nodes. Partition 5 is mounted and is the
// target, and partition 1 is another partition of the same disk.
TEST(TargetPlaceOnADisk, PartitionsTheKernelListsAndPartitionsTovrinReads) {
  const test::FixtureDisk disk = test::MakeFixtureDisk(test::FixtureDiskLayout::Mbr);
  if (disk.file.Path().empty()) GTEST_SKIP() << "no fixture";
  test::LoopDevice loop(disk.file.Path());
  if (loop.Path().empty()) GTEST_SKIP() << loop.Why();
  if (!loop.AddPartitionNodes()) GTEST_SKIP() << loop.Why();
  const test::FixturePartition& p1 = disk.volumes[0];
  const test::FixturePartition& p5 = disk.volumes[1];
  test::NtfsMount mount(loop.PartitionPath(5));
  if (mount.Path().empty()) GTEST_SKIP() << mount.Why();
  const std::string target = mount.Path() + "/out";

  const struct {
    const char* name;
    VolumeSource scanned;
    TargetPlace place;
  } rows[] = {
      {"the disk, partition 5 read through its table",
       {loop.Path(), p5.firstByte, p5.bytes, 5},
       TargetPlace::SameVolume},
      {"the disk, partition 1 read through its table",
       {loop.Path(), p1.firstByte, p1.bytes, 1},
       TargetPlace::SameDisk},
      {"the kernel's node of partition 5", {loop.PartitionPath(5)}, TargetPlace::SameVolume},
      {"the kernel's node of partition 1", {loop.PartitionPath(1)}, TargetPlace::SameDisk},
      {"the whole disk", {loop.Path()}, TargetPlace::SameVolume},
      {"the image, partition 5",
       {disk.file.Path(), p5.firstByte, p5.bytes, 5},
       TargetPlace::SameVolume},
      {"the image, partition 1: a copy",
       {disk.file.Path(), p1.firstByte, p1.bytes, 1},
       TargetPlace::Elsewhere},
  };
  for (const auto& row : rows) {
    const TargetCheck check = CheckRestoreTarget(row.scanned, target);
    EXPECT_EQ(check.place, row.place) << row.name << ": " << check.detail;
  }
}

}  // namespace
}  // namespace tovrin

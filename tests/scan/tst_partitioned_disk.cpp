// Whole disks: fixture volumes put into partitions of MBR, GPT and 4096-byte
// sector GPT disk images (and, as root, read through a loop device the kernel
// reads no table of) scan and restore exactly as the volumes on their own do.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingWindow.h"
#include "ntfs/uNTFS.h"
#include "recover/RecoverFile.h"
#include "scan/ScanFlags.h"
#include "scan/uScanThread.h"
#include "tests/support/DiskBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/IoCounters.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using test::FixtureDisk;
using test::FixtureDiskLayout;
using test::FixturePartition;

test::RecordingWindow Scan(const VolumeSource& volume) {
  StopScan = false;
  test::RecordingWindow window;
  const ScanResult result = TScanThread(volume, window).Execute();
  EXPECT_EQ(result.outcome, ScanOutcome::Walked)
      << VolumeSourceText(volume) << ": " << result.detail;
  return window;
}

// The partition's scan, and a restore of each of its rows, give what the
// fixture volume on its own gives.
void ExpectSameAsThePlainVolume(const VolumeSource& partition, const FixturePartition& expected) {
  SCOPED_TRACE(VolumeSourceText(partition) + " holding " + expected.fixture);
  const test::RecordingWindow plain = Scan(VolumeSource{expected.image});
  const test::RecordingWindow inside = Scan(partition);
  ASSERT_FALSE(plain.rows.empty());
  ASSERT_EQ(inside.rows.size(), plain.rows.size());
  for (size_t i = 0; i < plain.rows.size(); ++i) {
    EXPECT_EQ(inside.rows[i].record, plain.rows[i].record);
    EXPECT_EQ(inside.rows[i].caption, plain.rows[i].caption) << "locations count from the volume";
    EXPECT_EQ(inside.rows[i].name, plain.rows[i].name);
    EXPECT_EQ(inside.rows[i].bytes, plain.rows[i].bytes);
    EXPECT_EQ(inside.rows[i].created, plain.rows[i].created);
  }
  for (ScanLabel label : {ScanLabel::DriveName, ScanLabel::DriveSerial, ScanLabel::DriveSize,
                          ScanLabel::DriveMFTRecordsCount})
    EXPECT_EQ(inside.captions.at(label), plain.captions.at(label));
  EXPECT_EQ(inside.diskInfoSource, partition) << "a restore reads the partition";

  test::TempDir out;
  RecoverySource source(inside.diskInfoSource, inside.diskInfo);
  int restored = 0;
  for (const test::TruthRow& row :
       test::DeletedRowsInWalkOrder(test::FixtureTruthPath(expected.fixture))) {
    const std::string target = out / std::to_string(row.record);
    const RecoverResult result = source.Recover(*ParseLocationText(row.location), target);
    if (row.sha256.empty() || !result.whole()) continue;
    EXPECT_EQ(test::Sha256OfFile(target), row.sha256) << row.name;
    ++restored;
  }
  EXPECT_GT(restored, 0);
}

class PartitionedDisk : public testing::TestWithParam<FixtureDiskLayout> {};

TEST_P(PartitionedDisk, EachNtfsPartitionScansAndRestoresAsItsVolume) {
  const FixtureDisk disk = test::MakeFixtureDisk(GetParam());
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  const DiskVolumes volumes = ReadDiskVolumes(disk.file.Path());
  ASSERT_TRUE(volumes.opened());
  EXPECT_FALSE(volumes.plainVolume);
  const std::vector<PartitionVolume> ntfs = volumes.NtfsPartitions();
  ASSERT_EQ(ntfs.size(), disk.volumes.size());
  for (size_t i = 0; i < ntfs.size(); ++i) {
    const FixturePartition& expected = disk.volumes[i];
    EXPECT_EQ(ntfs[i].partition.number, expected.number);
    EXPECT_EQ(ntfs[i].source, (VolumeSource{disk.file.Path(), expected.firstByte, expected.bytes,
                                            expected.number}));
    EXPECT_EQ(ntfs[i].label, GetDriveVolumeName(expected.image));
    EXPECT_EQ(GetDriveVolumeName(ntfs[i].source), ntfs[i].label);
    ExpectSameAsThePlainVolume(ntfs[i].source, expected);
  }
  const PartitionVolume* linux = volumes.Find(2);
  ASSERT_NE(linux, nullptr);
  EXPECT_FALSE(linux->ntfs);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PartitionedDisk,
                         testing::Values(FixtureDiskLayout::Mbr, FixtureDiskLayout::Gpt,
                                         FixtureDiskLayout::Gpt4096),
                         [](const testing::TestParamInfo<FixtureDiskLayout>& layout) {
                           switch (layout.param) {
                             case FixtureDiskLayout::Mbr:
                               return "Mbr";
                             case FixtureDiskLayout::Gpt:
                               return "Gpt";
                             case FixtureDiskLayout::Gpt4096:
                               return "Gpt4096";
                           }
                           return "";
                         });

TEST(PartitionedDiskDamage, ABackupGptStillFindsTheVolumes) {
  const FixtureDisk disk = test::MakeFixtureDisk(FixtureDiskLayout::Gpt);
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  std::vector<uint8_t> bytes = test::ReadWholeFile(disk.file.Path());
  std::fill_n(bytes.begin() + 512, 512, 0);  // the primary header
  test::WriteWholeFile(disk.file.Path(), bytes);
  const DiskVolumes volumes = ReadDiskVolumes(disk.file.Path());
  ASSERT_EQ(volumes.NtfsPartitions().size(), 2u);
  ASSERT_FALSE(volumes.table.notes.empty());
  ExpectSameAsThePlainVolume(volumes.NtfsPartitions()[1].source, disk.volumes[1]);
}

TEST(PartitionedDiskDamage, APartitionCutByTheDisksEndReadsWhatIsThere) {
  // A disk image that stopped early (an interrupted dd): the last partition
  // is cut, and nothing is read past the image.
  const FixtureDisk disk = test::MakeFixtureDisk(FixtureDiskLayout::Mbr);
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  std::vector<uint8_t> bytes = test::ReadWholeFile(disk.file.Path());
  bytes.resize(static_cast<size_t>(disk.volumes[1].firstByte + disk.volumes[1].bytes / 2));
  test::WriteWholeFile(disk.file.Path(), bytes);
  const DiskVolumes volumes = ReadDiskVolumes(disk.file.Path());
  const PartitionVolume* cut = volumes.Find(5);
  ASSERT_NE(cut, nullptr);
  EXPECT_TRUE(cut->partition.cut);
  EXPECT_EQ(cut->partition.byteLength, disk.volumes[1].bytes / 2);
  EXPECT_TRUE(cut->ntfs);
  VolumeFile volume(cut->source);
  EXPECT_EQ(VolumeByteSize(volume.Handle()), disk.volumes[1].bytes / 2);
  test::RecordingWindow window;
  StopScan = false;
  EXPECT_EQ(TScanThread(cut->source, window).Execute().outcome, ScanOutcome::Walked);
}

TEST(PartitionedDiskLabels, OneVolumeNamedByEveryEntryIsReadOnceAndBriefly) {
  // 256 GPT entries name one volume whose MFT map runs on through an
  // attribute list of 256 KiB naming a record per piece: the label lies in
  // record 3, which record 0's own runs reach, and is read once. It used to
  // be read 256 times, each time through the whole list and 8192 records.
  const test::TempFile disk = test::OneVolumeInEveryEntry(256, 256 << 10, u"Behind");
  const auto before = test::ReadIoCounters();
  if (!before) GTEST_SKIP() << "this kernel keeps no /proc/self/io";
  const DiskVolumes volumes = ReadDiskVolumes(disk.Path());
  const auto after = test::ReadIoCounters();
  ASSERT_EQ(volumes.NtfsPartitions().size(), 256u);
  for (const PartitionVolume& p : volumes.partitions) EXPECT_EQ(p.label, "Behind");
  EXPECT_LT(after->readBytes - before->readBytes, uint64_t{256} << 10)
      << "bytes read for the table and one label";
  // The scan maps the whole MFT once and finds the same label.
  EXPECT_EQ(Scan(volumes.partitions[200].source).captions.at(ScanLabel::DriveName),
            QStringLiteral("驱动器名称: Behind"));
}

// The kernels here read no partition table: a loop device of a whole disk has
// no partition nodes, and Tovrin reads the table through the device itself.
TEST(PartitionedDiskDevice, ALoopDeviceWithoutPartitionNodes) {
  const FixtureDisk disk = test::MakeFixtureDisk(FixtureDiskLayout::Mbr);
  if (disk.file.Path().empty()) GTEST_SKIP() << "a fixture volume is missing";
  test::LoopDevice loop(disk.file.Path());
  if (loop.Path().empty()) GTEST_SKIP() << loop.Why();
  const DiskVolumes volumes = ReadDiskVolumes(loop.Path());
  ASSERT_TRUE(volumes.opened());
  const std::vector<PartitionVolume> ntfs = volumes.NtfsPartitions();
  ASSERT_EQ(ntfs.size(), 2u);
  EXPECT_EQ(ntfs[1].source.path, loop.Path());
  EXPECT_EQ(volumes.table.sectorSize, 512u);
  ExpectSameAsThePlainVolume(ntfs[1].source, disk.volumes[1]);
}

}  // namespace
}  // namespace tovrin

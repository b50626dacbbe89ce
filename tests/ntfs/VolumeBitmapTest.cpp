// The volume's allocation bitmap: bits counted across bytes and words, and
// every cluster it cannot vouch for counted as in use.

#include <gtest/gtest.h>

#include <memory>

#include "ntfs/uNTFS.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::Bytes;

// 4 KiB clusters, 1 KiB records; a 1 MiB volume of 256 clusters, the MFT at
// cluster 4, the bitmap's data at cluster 100.
constexpr TDISK_INFORMATION kGeometry{1024, 4096, 512, 8};
// The MFT's byte offset: cluster 4 at 4096 bytes a cluster is byte 16384, and record n lies 1024·n
// bytes after it.
constexpr int64_t kMft = 4 * 4096;
constexpr int64_t kBitmapCluster = 100;

// Holds the temp file and the open volume next to the layout and bitmap built from them, so both
// outlive every InUse call a test makes.
struct Opened {
  test::TempFile file;
  std::unique_ptr<VolumeFile> volume;
  MftLayout layout;
  VolumeBitmap bitmap;
  // Open records the bitmap's Load result here instead of asserting on it, so a test can expect a
  // refusal.
  bool loaded = false;
};

// A volume whose record 6 holds `data` as its $DATA and whose bitmap cluster
// holds `bits`; the image cut to imageBytes.
std::unique_ptr<Opened> Open(const Bytes& data, const Bytes& bits, size_t imageBytes = 1 << 20) {
  test::VolumeImage image(1 << 20);
  // Record 0 maps the MFT as a run of 4 clusters at cluster 4: 16 KiB, sixteen 1 KiB records,
  // enough to reach record 6.
  image.Put(kMft, test::MakeFileRecord(
                      {.flags = 1,
                       .recordNumber = 0,
                       .attributes = {test::NonResidentAttribute(
                           kData, test::EncodeRuns({{4, 4, false}}), 0, 3, 16 * 1024)}}));
  image.Put(kMft + 6 * 1024,
            test::MakeFileRecord({.flags = 1,
                                  .recordNumber = 6,
                                  .attributes = {test::StandardInformation(0, 0),
                                                 test::FileName(u"$Bitmap", 3), data}}));
  image.Put(kBitmapCluster * 4096, bits);
  // Cuts the 1 MiB image to imageBytes; kBitmapCluster·4096 ends the file just where the bitmap's
  // cluster begins.
  image.Data().resize(imageBytes);
  auto opened = std::make_unique<Opened>();
  opened->file = image.WriteTempFile();
  opened->volume = std::make_unique<VolumeFile>(opened->file.Path());
  MftLoadError error = MftLoadError::None;
  // EXPECT rather than ASSERT: gtest's ASSERT macros return void and can only be used in functions
  // returning void.
  EXPECT_TRUE(opened->layout.Load(opened->volume->Handle(), kGeometry, kMft, 256, &error))
      << MftLoadErrorText(error);
  opened->loaded = opened->bitmap.Load(opened->volume->Handle(), opened->layout, nullptr);
  return opened;
}

// A one-attribute $DATA with the given runs and real size; an initialized size of -1 leaves that
// field as NonResidentAttribute wrote it.
Bytes BitmapData(const std::vector<DataRun>& runs, int64_t realSize, int64_t initialized = -1) {
  Bytes data = test::NonResidentAttribute(kData, test::EncodeRuns(runs), 0, 0, realSize);
  if (initialized >= 0)
    test::PutLE(data, attribute_field::kInitializedSize, static_cast<uint64_t>(initialized), 8);
  return data;
}

TEST(VolumeBitmap, CountsTheMarkedClusters) {
  // Clusters 0-3 and 8 in use, then every other cluster from 64 to 191.
  Bytes bits(32, 0);
  // Bits count from the low end of each byte: 0x0F marks clusters 0-3, and 0x01 in byte 1 marks
  // cluster 8.
  bits[0] = 0x0F;
  bits[1] = 0x01;
  // 0x55 marks the even bits, so bytes 8-23 mark clusters 64, 66, …, 190: 64 clusters.
  for (size_t i = 8; i < 24; ++i) bits[i] = 0x55;
  // One cluster of bitmap and a real size of 32 bytes: 256 bits, one for each cluster of the
  // volume.
  const auto v = Open(BitmapData({{1, kBitmapCluster, false}}, 32), bits);
  ASSERT_TRUE(v->loaded);
  const struct {
    const char* what;
    uint64_t first, count, inUse;
  } cases[] = {
      {"none asked", 0, 0, 0},
      {"one byte", 0, 8, 4},
      {"inside a byte", 2, 4, 2},
      {"across a byte", 3, 7, 2},
      {"free stretch", 9, 55, 0},
      {"whole words", 64, 128, 64},
      {"odd start and end across words", 63, 67, 33},
      {"the last cluster", 255, 1, 0},
  };
  // Worked cases: 3+7 covers clusters 3-9, of which 3 and 8 are marked; 63+67 covers 63-129, where
  // the even clusters 64-128 make 33.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(v->bitmap.InUse(c.first, c.count), c.inUse);
  }
}

// A cluster with no bit behind it, or whose bit cannot be read, counts as in use; a bit the file
// reads as zero counts as free.
TEST(VolumeBitmap, WhatItCannotVouchForCountsAsInUse) {
  const Bytes zeros(32, 0);
  const struct {
    const char* what;
    Bytes data;
    size_t imageBytes;
    uint64_t first, count, inUse;
  } cases[] = {
      {"past the bitmap's size: 16 bytes describe 128 clusters",
       BitmapData({{1, kBitmapCluster, false}}, 16), 1 << 20, 120, 16, 8},
      {"a cluster count beyond every 64-bit end", BitmapData({{1, kBitmapCluster, false}}, 32),
       1 << 20, 250, UINT64_MAX, UINT64_MAX - 256},
      {"past the initialized size the file reads zeros",
       BitmapData({{1, kBitmapCluster, false}}, 32, 8), 1 << 20, 0, 256, 0},
      {"its cluster lies past the volume", BitmapData({{1, 300, false}}, 32), 1 << 20, 0, 16, 16},
      {"a sparse bitmap reads zeros", BitmapData({{1, 0, true}}, 32), 1 << 20, 0, 16, 0},
      {"its cluster cannot be read", BitmapData({{1, kBitmapCluster, false}}, 32),
       kBitmapCluster * 4096, 0, 16, 16},
  };
  // The on-disk bits are all zeros here, so every nonzero count comes from the rules rather than
  // from the bits. In the 64-bit case the result is the count for 250 up to UINT64_MAX, that is
  // UINT64_MAX-250 clusters, less the 6 described free ones from 250 to 255.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = Open(c.data, zeros, c.imageBytes);
    ASSERT_TRUE(v->loaded);
    EXPECT_EQ(v->bitmap.InUse(c.first, c.count), c.inUse);
  }
}

// A resident $DATA, a non-resident one with a negative real size, and a record whose only
// attribute is of another type all leave the bitmap unloaded.
TEST(VolumeBitmap, NoUsableDataAttribute) {
  for (const Bytes& data :
       {test::ResidentAttribute(kData, Bytes(32, 0)),
        test::NonResidentAttribute(kData, test::EncodeRuns({{1, 100, false}}), 0, 0, -1),
        test::ResidentAttribute(0x90, Bytes(8, 0))}) {
    EXPECT_FALSE(Open(data, Bytes(32, 0))->loaded);
  }
}

TEST(VolumeBitmap, FixtureVolumesMarkTheirMftAndLeaveDeletedFilesFree) {
  // names: multi-cluster.bin (record 69, deleted) lies at clusters 2563-2567.
  const std::string image = test::FixtureImage("names");
  ASSERT_FALSE(image.empty());
  VolumeFile volume(image);
  const BootSector boot = ReadBootSector(volume.Handle());
  MftLayout layout;
  ASSERT_TRUE(layout.Load(volume.Handle(), *DeriveGeometry(boot), MftOffsetOf(boot),
                          VolumeClustersOf(boot, VolumeByteSize(volume.Handle())), nullptr));
  VolumeBitmap bitmap;
  ASSERT_TRUE(bitmap.Load(volume.Handle(), layout, nullptr));
  EXPECT_EQ(bitmap.InUse(2563, 5), 0u);
  // The fixture's clusters are 4096 bytes, so the MFT's byte offset divided by 4096 is its first
  // cluster.
  const uint64_t mftCluster = static_cast<uint64_t>(MftOffsetOf(boot)) / 4096;
  EXPECT_EQ(bitmap.InUse(mftCluster, 4), 4u);
  EXPECT_EQ(bitmap.InUse(0, 1), 1u);  // the boot sector's cluster
}

}  // namespace
}  // namespace tovrin

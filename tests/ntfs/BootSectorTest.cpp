// Boot sector rules: the NTFS test, geometry (large clusters included),
// size, MFT position, serial and location texts.

#include <gtest/gtest.h>

#include <optional>

#include "ntfs/uNTFS.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::BootSectorFields;
using test::MakeBootSector;

// Only the OEM field changes between cases. The test is case-sensitive and needs all four letters,
// so "ntfs" and "NTF " fail. BootSignatureText gives "NTFS" exactly when IsNtfsBootSector accepts
// the sector.
TEST(BootSector, NtfsTestLooksAtBytesThreeToSix) {
  const struct {
    const char* oem;
    bool ntfs;
  } cases[] = {{"NTFS    ", true},
               {"NTFSxyzw", true},
               {"ntfs    ", false},
               {"MSDOS5.0", false},
               {"NTF     ", false}};
  for (const auto& c : cases) {
    BootSectorFields fields;
    fields.oem = c.oem;
    const BootSector boot = MakeBootSector(fields);
    EXPECT_EQ(IsNtfsBootSector(boot), c.ntfs) << c.oem;
    EXPECT_EQ(BootSignatureText(boot) == "NTFS", c.ntfs) << c.oem;
  }
  // An all-zero sector has no signature and is refused.
  EXPECT_FALSE(IsNtfsBootSector(BootSector{}));
}

// A sectors-per-cluster byte above 0x80 is a negative power of two. 0xF4 is −12, so 4096 sectors
// of 512 make 2 MiB. 0xFF is −1, so 2 sectors. 0xF3 gives 4 MiB and is refused, as is 0x81. For
// the record size, 0xF6 is −10 and means 1024 bytes, 0xF4 means 4096, and 0xEA (−22) means 4 MiB,
// which is refused. A positive count is clusters: 2 × 512 = 1024.
TEST(BootSector, GeometryIncludingLargeClustersAndImpossibleOnes) {
  struct Case {
    const char* what;
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    uint32_t clustersPerRecord;
    std::optional<TDISK_INFORMATION> expected;  // record, cluster, sector, sectors/cluster
  };
  const Case cases[] = {
      {"512 x 8", 512, 8, 0xF6, TDISK_INFORMATION{1024, 4096, 512, 8}},
      {"4096 x 1, 4 KiB records", 4096, 1, 0xF4, TDISK_INFORMATION{4096, 4096, 4096, 1}},
      {"64 KiB clusters keep their size", 512, 0x80, 0xF6,
       TDISK_INFORMATION{1024, 65536, 512, 128}},
      {"0xF4 is 2^12 sectors: 2 MiB", 512, 0xF4, 0xF6, TDISK_INFORMATION{1024, 2097152, 512, 4096}},
      {"0xFF is 2 sectors", 512, 0xFF, 0xF6, TDISK_INFORMATION{1024, 1024, 512, 2}},
      {"record 0xF4 is 4096", 512, 8, 0xF4, TDISK_INFORMATION{4096, 4096, 512, 8}},
      {"only the low five bits of v count", 512, 8, 0x1F6, TDISK_INFORMATION{1024, 4096, 512, 8}},
      {"record 0xF0 is 64 KiB, not 0", 512, 8, 0xF0, TDISK_INFORMATION{65536, 4096, 512, 8}},
      {"2 clusters of 512", 512, 1, 2, TDISK_INFORMATION{1024, 512, 512, 1}},
      {"1 cluster of 4096", 512, 8, 1, TDISK_INFORMATION{4096, 4096, 512, 8}},
      {"zero sector size", 0, 8, 0xF6, std::nullopt},
      {"zero sectors per cluster", 512, 0, 0xF6, std::nullopt},
      {"cluster of 4 MiB", 512, 0xF3, 0xF6, std::nullopt},
      {"cluster of 2^127 sectors", 512, 0x81, 0xF6, std::nullopt},
      {"record count 0", 512, 8, 0, std::nullopt},
      {"record of one byte", 512, 8, 0xE0, std::nullopt},
      {"record smaller than a sector", 4096, 1, 0xF6, std::nullopt},
      {"record of 4 MiB", 512, 8, 0xEA, std::nullopt},
      {"127 clusters of 2 MiB", 512, 0xF4, 0x7F, std::nullopt},
  };
  for (const Case& c : cases) {
    BootSectorFields fields;
    fields.bytesPerSector = c.bytesPerSector;
    fields.sectorsPerCluster = c.sectorsPerCluster;
    fields.clustersPerRecord = c.clustersPerRecord;
    // A boot sector that cannot give a usable geometry yields nullopt: a zero field, a cluster
    // over 2 MiB, or a record smaller than a sector or larger than the limit.
    EXPECT_EQ(DeriveGeometry(MakeBootSector(fields)), c.expected) << c.what;
  }
}

TEST(BootSector, SizeMftOffsetAndSerialTexts) {
  BootSectorFields fields;
  // 314572800 sectors of 512 are exactly 153600 MB. One sector fewer truncates to 153599.
  fields.totalSectors = 314572799;
  fields.mftCluster = 786432;
  fields.serial = 0x1A;
  BootSector boot = MakeBootSector(fields);
  EXPECT_EQ(VolumeSizeMB(boot), 153599);
  // The expected value fixes the builder's default cluster at 4096 bytes: 786432 × 4096 =
  // 3221225472, which is 0xC0000000.
  EXPECT_EQ(MftOffsetOf(boot), 3221225472);
  EXPECT_EQ(HexText(static_cast<uint64_t>(MftOffsetOf(boot)), 2), "C0000000");
  EXPECT_EQ(SerialText(VolumeSerialOf(boot)), "0000001A");

  fields.mftCluster = 4;
  fields.sectorsPerCluster = 1;
  // Cluster 4 × 512 bytes = 2048 = 0x800. The 2 passed to HexText keeps at least two digits, so
  // offset 0 prints "00".
  EXPECT_EQ(HexText(static_cast<uint64_t>(MftOffsetOf(MakeBootSector(fields))), 2), "800");
  fields.mftCluster = 0;
  EXPECT_EQ(HexText(static_cast<uint64_t>(MftOffsetOf(MakeBootSector(fields))), 2), "00");
  // The MFT offset uses the decoded sectors per cluster.
  fields.mftCluster = 2;
  fields.sectorsPerCluster = 0xF4;
  // The MFT offset uses the decoded cluster size. Two clusters of 2 MiB put the MFT at 4 MiB, not
  // at 2 × 0xF4 sectors.
  EXPECT_EQ(MftOffsetOf(MakeBootSector(fields)), 2 * 2097152);

  // Damaged sector counts give a true size, never a wrapped or negative one.
  const struct {
    int64_t totalSectors;
    uint16_t bytesPerSector;
    const char* sizeText;
  } damaged[] = {
      {int64_t{1} << 54, 512, "大小 : 8796093022208 MB"},  // 2^63 bytes: used to be negative
      {INT64_MAX, 4096, "大小 : 36028797018963967 MB"},    // used to wrap to 0
      {-1, 512, "大小 : 9007199254740991 MB"},             // 2^64 - 1 sectors
      {-1, 65535, "大小 : 1152903912420802559 MB"},        // the largest product there is
  };
  // The product is taken in wider arithmetic before dividing by 2^20. For example, 2^54 × 512 =
  // 2^63 bytes, which gives 2^43 MB, and −1 read as 2^64 − 1 sectors gives 2^53 − 1 MB.
  for (const auto& d : damaged) {
    BootSectorFields f;
    f.totalSectors = d.totalSectors;
    f.bytesPerSector = d.bytesPerSector;
    const BootSector b = MakeBootSector(f);
    EXPECT_GE(VolumeSizeMB(b), 0) << d.sizeText;
    EXPECT_EQ(SummaryTextsOf(b, "").size, d.sizeText);
  }

  // Serials shorter than eight digits are padded to eight, as "0000001A" shows. Longer ones print
  // every digit, with no padding to sixteen.
  EXPECT_EQ(SerialText(0xABCDEF012345678), "ABCDEF012345678");
  EXPECT_EQ(SerialText(0x8BCDEF0123456789), "8BCDEF0123456789");
  EXPECT_EQ(SerialText(0x1ABCDEF0), "1ABCDEF0");
}

TEST(BootSector, LocationTextsRoundTripAndOddOnesAreRefused) {
  // The text is "0x" followed by uppercase hex with at least two digits.
  EXPECT_EQ(LocationText(0x14400), "0x14400");
  EXPECT_EQ(LocationText(0), "0x00");
  EXPECT_EQ(LocationText(0x5), "0x05");
  const struct {
    const char* text;
    std::optional<int64_t> offset;
  } cases[] = {
      {"0x14400", 0x14400},
      {"0xca400", 0xCA400},
      {"0XCa400", 0xCA400},
      {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
      {"0x8000000000000000", std::nullopt},
      {"0x00000000000000001", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"14400", std::nullopt},
      {"0x12G4", std::nullopt},
      {"0x-1", std::nullopt},
      {" 0x1", std::nullopt},
      {"0x1 ", std::nullopt},
      {"1x10", std::nullopt},
  };
  // Parsing takes "0x" or "0X" and digits in either case. It refuses values over INT64_MAX, more
  // than sixteen digits (even when they are leading zeros), signs, spaces and a missing prefix.
  for (const auto& c : cases) EXPECT_EQ(ParseLocationText(c.text), c.offset) << c.text;
}

// A disk formatted by Windows with 2 MiB clusters: the boot sector of the
// partition at sector 128, and record 0 where the geometry puts the MFT.
TEST(BootSector, WindowsTwoMegabyteClusters) {
  const std::string disk = test::CorpusDir() + "/ntfs-2m.raw.gz";
  constexpr int64_t kPartition = 128 * 512;
  const auto sector = test::GunzipRange(disk, kPartition, kBootSectorSize);
  // The disk image sits outside the repository, so the test skips instead of failing when it is
  // absent.
  if (sector.empty()) GTEST_SKIP() << "corpus absent: " << disk;
  BootSector boot;
  std::copy(sector.begin(), sector.end(), boot.begin());
  ASSERT_TRUE(IsNtfsBootSector(boot));
  // The raw byte is 0xF4, and it must decode to 4096 sectors of 512 bytes.
  EXPECT_EQ(boot[boot_field::kSectorsPerCluster], 0xF4);
  const auto geometry = DeriveGeometry(boot);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->BytesPerCluster, 2u * 1024 * 1024);
  EXPECT_EQ(geometry->SectorsPerCluster, 4096u);

  auto record =
      test::GunzipRange(disk, kPartition + MftOffsetOf(boot), geometry->BytesPerFileRecord);
  ASSERT_FALSE(record.empty());
  // The record is read with the 2 MiB geometry, so its fixup runs against the sector size that
  // geometry gives.
  ASSERT_TRUE(FixupRecord(std::span<uint8_t>(record), *geometry));
  std::vector<DataRun> runs;
  EXPECT_TRUE(DecodeAttributeRuns(FindAttributeSpan(record, kData, false), runs));
  ASSERT_FALSE(runs.empty());
  // The first run of record 0's data attribute must start at the cluster where the boot sector
  // puts the MFT. This ties the decoded cluster size to the real layout of the disk.
  EXPECT_EQ(runs[0].firstCluster * int64_t{geometry->BytesPerCluster}, MftOffsetOf(boot));
}

}  // namespace
}  // namespace tovrin

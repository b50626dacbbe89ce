// Where MFT records lie: crafted run lists (straddling, adjacent, sparse,
// attribute lists) and the fragmented fixture volumes.

#include <gtest/gtest.h>

#include "ntfs/uNTFS.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::Bytes;

// 512-byte sectors and clusters, 1 KiB records: every record spans two clusters.
constexpr TDISK_INFORMATION kGeometry{1024, 512, 512, 1};
// Record 0 lies at cluster 100, byte 51200, in every crafted image, and LoadImage takes that as
// its default MFT offset.
constexpr int64_t kMftCluster = 100;

// Builds a 1 KiB FILE record with flags 1, the given record number and the given attributes.
Bytes MftRecord(uint32_t number, std::vector<Bytes> attributes) {
  return test::MakeFileRecord(
      {.flags = 1, .recordNumber = number, .attributes = std::move(attributes)});
}

// An unnamed non-resident $DATA covering VCNs firstVcn..lastVcn with the given runs; the last size
// argument is the same in every use, since only the run list and VCN range are under test.
Bytes MftData(const std::vector<DataRun>& runs, int64_t firstVcn, int64_t lastVcn) {
  return test::NonResidentAttribute(kData, test::EncodeRuns(runs), firstVcn, lastVcn, 16384);
}

// Keeps Load's result, the error it set and the layout together, so a test can check all three
// after the temporary file is gone.
struct Loaded {
  bool ok;
  MftLoadError error = MftLoadError::None;
  MftLayout layout;
};

// The image is written to a temporary file that lives only for this call, yet the layout is
// queried afterwards, so RecordOffset must answer without reading. The cluster count passed to
// Load is the file size over 512, so an offset past the image counts as past the volume.
Loaded LoadImage(const test::VolumeImage& image, int64_t mftOffset = kMftCluster * 512) {
  const test::TempFile file = image.WriteTempFile();
  VolumeFile volume(file.Path());
  Loaded loaded;
  loaded.ok = loaded.layout.Load(volume.Handle(), kGeometry, mftOffset,
                                 VolumeByteSize(volume.Handle()) / kGeometry.BytesPerCluster,
                                 &loaded.error);
  return loaded;
}

// A 1 MiB image whose only content is record 0, with one $DATA covering VCN 0..lastVcn.
Loaded LoadRuns(const std::vector<DataRun>& runs, int64_t lastVcn) {
  test::VolumeImage image(1 << 20);
  image.Put(kMftCluster * 512, MftRecord(0, {MftData(runs, 0, lastVcn)}));
  return LoadImage(image);
}

// With 1 KiB records on 512-byte clusters, record n occupies VCNs 2n and 2n+1. In the first block
// VCN 0-2 map to clusters 100-102 and VCN 3-5 to 200-202. Record 1 (VCN 2-3) falls on 102 and 200,
// so it has no single offset and gives -1. Record 2 (VCN 4-5) starts at 201. Record 3 lies past
// LastVcn 5.
TEST(MftLayout, RecordsAcrossExtents) {
  // Turns a cluster number into its byte offset.
  const auto at = [](int64_t cluster) { return cluster * 512; };
  {
    SCOPED_TRACE("two extents far apart: record 1 is split");
    const Loaded mft = LoadRuns({{3, 100, false}, {3, 200, false}}, 5);
    ASSERT_TRUE(mft.ok) << MftLoadErrorText(mft.error);
    EXPECT_EQ(mft.layout.RecordOffset(0), at(100));
    EXPECT_EQ(mft.layout.RecordOffset(1), -1);
    EXPECT_EQ(mft.layout.RecordOffset(2), at(201));
    EXPECT_EQ(mft.layout.RecordOffset(3), -1);
    EXPECT_EQ(mft.layout.ContiguousRecords(0), 1u);
    EXPECT_EQ(mft.layout.ContiguousRecords(1), 0u);
    EXPECT_EQ(mft.layout.ContiguousRecords(2), 1u);
    EXPECT_EQ(mft.layout.DataSpanClusters(), 6);
  }
  {
    SCOPED_TRACE("adjacent extents read as one");
    // Clusters 100-102 and 103-105 touch, so records 0-2 form one stretch and ContiguousRecords(0)
    // counts all three of them.
    const Loaded mft = LoadRuns({{3, 100, false}, {3, 103, false}}, 5);
    ASSERT_TRUE(mft.ok) << MftLoadErrorText(mft.error);
    EXPECT_EQ(mft.layout.RecordOffset(1), at(102));
    EXPECT_EQ(mft.layout.ContiguousRecords(0), 3u);
    EXPECT_EQ(mft.layout.ContiguousRecords(2), 1u);
  }
  {
    SCOPED_TRACE("a sparse run maps nothing; a damaged LastVcn is capped");
    // VCN 2-3 are sparse, so record 1 has no place on disk, and a LastVcn of INT64_MAX is brought
    // down to the 6 clusters the runs cover. UINT64_MAX / 1024 + 1 is the first record number
    // whose byte position, times 1024, no longer fits 64 bits. Both lookups must give nothing
    // rather than wrap.
    const Loaded mft = LoadRuns({{2, 100, false}, {2, 0, true}, {2, 300, false}}, INT64_MAX);
    ASSERT_TRUE(mft.ok) << MftLoadErrorText(mft.error);
    EXPECT_EQ(mft.layout.RecordOffset(1), -1);
    EXPECT_EQ(mft.layout.RecordOffset(2), at(300));
    EXPECT_EQ(mft.layout.DataSpanClusters(), 6);
    EXPECT_EQ(mft.layout.RecordOffset(UINT64_MAX), -1);
    EXPECT_EQ(mft.layout.ContiguousRecords(UINT64_MAX / 1024 + 1), 0u);
  }
}

// Every case must fail, set an error and leave record 0 unmapped. goodData maps VCN 0-3 to
// clusters 100-103, that is records 0 and 1. "beyond the volume" puts the MFT at 1 TiB inside a 1
// MiB image, and "run list damaged" has a run starting at cluster -1.
TEST(MftLayout, RefusesRecordZeroItCannotUse) {
  const Bytes goodData = MftData({{4, 100, false}}, 0, 3);
  const Bytes value(16, 1);
  const struct {
    const char* what;
    Bytes record0;
    int64_t mftOffset;
  } cases[] = {
      {"no FILE record there", Bytes(1024, 0), kMftCluster * 512},
      {"no $DATA", MftRecord(0, {test::StandardInformation(1, 1)}), kMftCluster * 512},
      {"resident $DATA", MftRecord(0, {test::ResidentAttribute(kData, value)}), kMftCluster * 512},
      {"$DATA not starting at VCN 0", MftRecord(0, {MftData({{4, 100, false}}, 4, 7)}),
       kMftCluster * 512},
      {"run list damaged", MftRecord(0, {MftData({{4, -1, false}}, 0, 3)}), kMftCluster * 512},
      {"beyond the volume", MftRecord(0, {goodData}), int64_t{1} << 40},
      {"negative offset", MftRecord(0, {goodData}), -1024},
  };
  for (const auto& c : cases) {
    test::VolumeImage image(1 << 20);
    image.Put(kMftCluster * 512, c.record0);
    const Loaded mft = LoadImage(image, c.mftOffset);
    EXPECT_FALSE(mft.ok) << c.what;
    EXPECT_NE(mft.error, MftLoadError::None) << c.what;
    EXPECT_EQ(mft.layout.RecordOffset(0), -1) << c.what;
  }
  {
    // Only the record's very last byte changes, so its header and attributes stay as they were;
    // the load must still fail.
    Bytes torn = MftRecord(0, {goodData});
    torn[1023] ^= 0xFF;
    test::VolumeImage image(1 << 20);
    image.Put(kMftCluster * 512, torn);
    EXPECT_FALSE(LoadImage(image).ok) << "torn sector";
  }
}

// Record 0 maps VCN 0-19 (records 0-9); its attribute list sends VCN 20-29 to
// record 5 and VCN 30-31 to record 6, both inside the first piece.
TEST(MftLayout, AttributeListContinuesTheRunList) {
  // Record 6 carries two unnamed $DATA pieces, a sparse one at VCN 0 and the real one at VCN 30.
  // The loader therefore has to take the piece whose first VCN matches the list entry, must not
  // depend on the list's order, and must pass over the named entry.
  const Bytes list = test::AttributeListValue({
      {kStandardInformation, 0, 0, {}},
      {kData, 0, 0, {}},
      {kData, 30, 6, {}},  // listed out of VCN order
      {kData, 20, 5, {}},
      {kData, 0, 7, u"$Bad"},  // named: not the MFT's data
  });
  // The same list is read either from record 0 itself or, when non-resident, from cluster 50,
  // where the image holds it.
  for (bool residentList : {true, false}) {
    SCOPED_TRACE(residentList ? "resident list" : "non-resident list");
    test::VolumeImage image(1 << 20);
    const Bytes listAttribute =
        residentList
            ? test::ResidentAttribute(kAttributeList, list)
            : test::NonResidentAttribute(kAttributeList, test::EncodeRuns({{1, 50, false}}), 0, 0,
                                         static_cast<int64_t>(list.size()));
    if (!residentList) image.Put(50 * 512, list);
    image.Put(kMftCluster * 512, MftRecord(0, {test::StandardInformation(1, 1), listAttribute,
                                               MftData({{20, kMftCluster, false}}, 0, 19)}));
    // Record 5 sits 5 KiB after record 0, inside the first piece (records 0-9), so it can be read
    // through the run list already known.
    image.Put(kMftCluster * 512 + 5 * 1024, MftRecord(5, {MftData({{10, 400, false}}, 20, 29)}));
    image.Put(kMftCluster * 512 + 6 * 1024,
              MftRecord(6, {MftData({{1, 0, true}}, 0, 0), MftData({{2, 600, false}}, 30, 31)}));
    const Loaded mft = LoadImage(image);
    ASSERT_TRUE(mft.ok) << MftLoadErrorText(mft.error);
    // Record 9 is VCN 18-19, cluster 118 of the first piece. Record 10 is VCN 20, the first
    // cluster of record 5's run at 400, and record 14 (VCN 28) is 8 clusters further on. Record 15
    // is VCN 30 at cluster 600. Record 16 would need VCN 32, which nothing maps.
    EXPECT_EQ(mft.layout.RecordOffset(9), (kMftCluster + 18) * 512);
    EXPECT_EQ(mft.layout.RecordOffset(10), 400 * 512);
    EXPECT_EQ(mft.layout.RecordOffset(14), 408 * 512);
    EXPECT_EQ(mft.layout.RecordOffset(15), 600 * 512);
    EXPECT_EQ(mft.layout.RecordOffset(16), -1);
    EXPECT_EQ(mft.layout.DataSpanClusters(), 32);
    // Record0Data holds record 0's own $DATA, whose LastVcn is still 19, not the 31 reached
    // through the list.
    EXPECT_EQ(ReadI64(mft.layout.Record0Data().Bytes(), attribute_field::kLastVcn), 19);
  }
}

// Record 5 is left as zeros. The load still succeeds, and only the VCNs record 5 should have given
// (20-29, records 10-14) stay unmapped, while record 6's piece is still used.
TEST(MftLayout, UnreadableExtensionLeavesItsRecordsUnmapped) {
  const Bytes list = test::AttributeListValue({{kData, 20, 5, {}}, {kData, 30, 6, {}}});
  test::VolumeImage image(1 << 20);
  image.Put(kMftCluster * 512, MftRecord(0, {test::ResidentAttribute(kAttributeList, list),
                                             MftData({{20, kMftCluster, false}}, 0, 19)}));
  // Record 5 is not a FILE record; record 6 holds the piece from VCN 30.
  image.Put(kMftCluster * 512 + 6 * 1024, MftRecord(6, {MftData({{2, 600, false}}, 30, 31)}));
  const Loaded mft = LoadImage(image);
  ASSERT_TRUE(mft.ok) << MftLoadErrorText(mft.error);
  EXPECT_EQ(mft.layout.RecordOffset(10), -1);
  EXPECT_EQ(mft.layout.RecordOffset(15), 600 * 512);
}

// The fixtures' location column came from The Sleuth Kit's view of $MFT's
// run list: every row's record must map to exactly that place.
void ExpectTruthLocations(const std::string& fixture) {
  const std::string image = test::FixtureImage(fixture);
  ASSERT_FALSE(image.empty()) << fixture;
  VolumeFile volume(image);
  // Geometry and MFT position come from the fixture's boot sector, as they would for a real
  // volume.
  const BootSector boot = ReadBootSector(volume.Handle());
  const auto geometry = DeriveGeometry(boot);
  ASSERT_TRUE(geometry);
  MftLayout layout;
  MftLoadError error;
  ASSERT_TRUE(layout.Load(volume.Handle(), *geometry, MftOffsetOf(boot),
                          VolumeClustersOf(boot, VolumeByteSize(volume.Handle())), &error))
      << MftLoadErrorText(error);
  const auto rows = test::ReadTruthTable(test::FixtureTruthPath(fixture));
  ASSERT_FALSE(rows.empty());
  uint64_t highest = 0;
  std::vector<uint8_t> record;
  for (const auto& row : rows) {
    // Each row's record must land exactly on the location its row gives, once ParseLocationText
    // has turned it into a byte offset.
    ASSERT_EQ(layout.RecordOffset(row.record), ParseLocationText(row.location))
        << fixture << " record " << row.record;
    // The record read from that place must carry its own number in the field at byte 44 of the
    // FILE record, so an offset that happens to hold some other valid record still fails.
    ASSERT_TRUE(ReadMftRecord(volume.Handle(), layout, row.record, record)) << row.record;
    EXPECT_EQ(ReadU32(record, 44), row.record) << "record number field";
    highest = std::max(highest, row.record);
  }
  // The data span, turned from clusters into records, must reach past the highest record the table
  // lists.
  EXPECT_GT(static_cast<uint64_t>(layout.DataSpanClusters()) * geometry->BytesPerCluster /
                geometry->BytesPerFileRecord,
            highest);
}

TEST(MftLayout, FixtureWithTwentySixExtents) {
  ExpectTruthLocations("mft-extents");
  VolumeFile volume(test::FixtureImage("mft-extents"));
  const BootSector boot = ReadBootSector(volume.Handle());
  MftLayout layout;
  ASSERT_TRUE(layout.Load(volume.Handle(), *DeriveGeometry(boot), MftOffsetOf(boot),
                          VolumeClustersOf(boot, VolumeByteSize(volume.Handle())), nullptr));
  // From record 0, 292 records lie without a break. Record 292 starts a new extent at cluster 627
  // (4096-byte clusters), and that extent holds 8 records. Load is given a null error pointer
  // here.
  EXPECT_EQ(layout.ContiguousRecords(0), 292u);
  EXPECT_EQ(layout.RecordOffset(292), 627 * 4096);
  EXPECT_EQ(layout.ContiguousRecords(292), 8u);
}

TEST(MftLayout, FixtureWhoseRunListGoesOnInRecordFifteen) { ExpectTruthLocations("mft-list"); }

}  // namespace
}  // namespace tovrin

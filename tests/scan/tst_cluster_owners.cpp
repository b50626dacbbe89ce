// Whose clusters are they: the ownership index on crafted records, one case
// per rule (the bitmap, files in use, newer and older deleted files, equal
// and missing times, runs that lose clusters themselves, extension records
// and their bases, which holder is named).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "scan/ClusterOwners.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::Bytes;
constexpr uint64_t kVolumeClusters = 1000;
constexpr uint64_t kNone = Recoverability::kNoHolder;

Bytes Data(const std::vector<DataRun>& runs, int64_t firstVcn = 0) {
  int64_t clusters = 0;
  for (const DataRun& r : runs) clusters += static_cast<int64_t>(r.clusterCount);
  return test::NonResidentAttribute(kData, test::EncodeRuns(runs), firstVcn,
                                    firstVcn + clusters - 1, clusters * 4096);
}

// A directory's index blocks: clusters, but not a file's own data.
Bytes Index(const std::vector<DataRun>& runs) {
  int64_t clusters = 0;
  for (const DataRun& r : runs) clusters += static_cast<int64_t>(r.clusterCount);
  return test::NonResidentAttribute(0xA0, test::EncodeRuns(runs), 0, clusters - 1, clusters * 4096,
                                    0, u"$I30");
}

struct Record {
  uint32_t number;
  uint16_t flags;  // 0 deleted file, 1 in use, 2 deleted directory
  uint64_t timeKey;
  std::vector<Bytes> attributes;
  uint16_t sequence = 2;
  uint64_t base = 0;  // an extension record's base record
  uint16_t baseSequence = 1;
};

struct Expected {
  uint32_t record;
  uint64_t clusters, lost;
  uint64_t holder;
  bool holderInUse = false;
};

struct Case {
  const char* what;
  std::vector<Record> records;
  std::set<uint64_t> marked;  // clusters the bitmap marks in use
  std::vector<Expected> expected;
};

Recoverability Resolved(const Case& c, uint32_t number) {
  ClusterOwners owners(kVolumeClusters);
  std::map<uint32_t, ClusterOwners::OwnerId> ids;
  std::vector<Bytes> kept;
  for (const Record& r : c.records) {
    kept.push_back(test::MakeFileRecord({.flags = r.flags,
                                         .recordNumber = r.number,
                                         .attributes = r.attributes,
                                         .baseRecord = r.base,
                                         .sequence = r.sequence,
                                         .baseSequence = r.baseSequence}));
    EXPECT_TRUE(FixupRecord(std::span<uint8_t>(kept.back()), {1024, 4096, 512, 8}));
    const auto checked = CheckedRecord::Of(kept.back());
    EXPECT_TRUE(checked);
    ids[r.number] = owners.AddRecord(OwnerRecord::Of(r.number, *checked, r.timeKey));
    owners.AddAttributes(ids[r.number], *checked);
  }
  owners.Resolve([&](uint64_t first, uint64_t count) {
    uint64_t n = 0;
    for (uint64_t cluster = first; cluster < first + count; ++cluster) n += c.marked.count(cluster);
    return n;
  });
  return owners.Of(ids.at(number));
}

TEST(ClusterOwners, WhoseClustersAreThey) {
  const Case cases[] = {
      {"alone, nothing marked: intact",
       {{70, 0, 10, {Data({{5, 100, false}})}}},
       {},
       {{70, 5, 0, kNone}}},
      {"data inside the record has no clusters",
       {{70, 0, 10, {test::ResidentAttribute(kData, Bytes(100, 1))}}},
       {},
       {{70, 0, 0, kNone}}},
      {"the bitmap marks two: lost, no holder known",
       {{70, 0, 10, {Data({{5, 100, false}})}}},
       {101, 102},
       {{70, 5, 2, kNone}}},
      {"a file in use maps three",
       {{70, 0, 10, {Data({{5, 100, false}})}}, {71, 1, 0, {Data({{3, 102, false}})}}},
       {102, 103, 104},
       {{70, 5, 3, 71, true}}},
      {"a later deleted file took them: the bitmap calls them free",
       {{70, 0, 10, {Data({{4, 100, false}})}}, {71, 0, 20, {Data({{4, 100, false}})}}},
       {},
       {{70, 4, 4, 71}, {71, 4, 0, kNone}}},
      {"an earlier deleted file maps them: that one lost them",
       {{70, 0, 20, {Data({{4, 100, false}})}}, {71, 0, 10, {Data({{4, 100, false}})}}},
       {},
       {{70, 4, 0, kNone}, {71, 4, 4, 70}}},
      {"equal times cannot say which came last: both lost",
       {{70, 0, 10, {Data({{4, 100, false}})}}, {71, 0, 10, {Data({{2, 102, false}})}}},
       {},
       {{70, 4, 2, 71}, {71, 2, 2, 70}}},
      {"a missing time cannot either",
       {{70, 0, 0, {Data({{4, 100, false}})}}, {71, 0, 10, {Data({{4, 100, false}})}}},
       {},
       {{70, 4, 4, 71}, {71, 4, 4, 70}}},
      {"half taken by a file in use",
       {{70, 0, 10, {Data({{4, 100, false}})}}, {71, 1, 0, {Data({{2, 100, false}})}}},
       {100, 101},
       {{70, 4, 2, 71, true}}},
      {"the holder named is one in use before a newer deleted one",
       {{70, 0, 10, {Data({{4, 100, false}})}},
        {71, 0, 30, {Data({{2, 100, false}})}},
        {72, 1, 0, {Data({{2, 102, false}})}}},
       {102, 103},
       {{70, 4, 4, 72, true}, {71, 2, 0, kNone}}},
      {"among deleted holders the newest",
       {{70, 0, 10, {Data({{4, 100, false}})}},
        {71, 0, 30, {Data({{2, 100, false}})}},
        {72, 0, 20, {Data({{2, 102, false}})}}},
       {},
       {{70, 4, 4, 71}, {71, 2, 0, kNone}, {72, 2, 0, kNone}}},
      {"a newer deleted directory's index blocks",
       {{70, 0, 10, {Data({{4, 100, false}})}}, {71, 2, 20, {Index({{1, 103, false}})}}},
       {},
       {{70, 4, 1, 71}}},
      {"an older one's do not take them",
       {{70, 0, 20, {Data({{4, 100, false}})}}, {71, 2, 10, {Index({{1, 103, false}})}}},
       {},
       {{70, 4, 0, kNone}}},
      {"runs past the volume's end are lost from the start",
       {{70, 0, 10, {Data({{4, 998, false}})}}},
       {},
       {{70, 4, 2, kNone}}},
      {"a cluster mapped twice is lost the second time",
       {{70, 0, 10, {Data({{2, 100, false}, {2, 101, false}})}}},
       {},
       {{70, 4, 1, kNone}}},
      {"sparse runs are not clusters",
       {{70, 0, 10, {Data({{2, 100, false}, {3, 0, true}, {1, 200, false}})}}},
       {},
       {{70, 3, 0, kNone}}},
      {"a piece in its own extension record counts (the base's number bumped on deletion)",
       {{70, 0, 10, {Data({{2, 100, false}})}, 3},
        {71, 0, 0, {Data({{2, 300, false}}, 2)}, 2, 70, 2}},
       {300},
       {{70, 4, 1, kNone}}},
      {"an extension record left from an earlier file of that number is not its own",
       {{70, 0, 10, {Data({{2, 100, false}})}, 3},
        {71, 0, 0, {Data({{2, 300, false}}, 2)}, 2, 70, 1},
        {72, 0, 50, {Data({{2, 300, false}})}}},
       {},
       {{70, 2, 0, kNone}, {72, 2, 2, kNone}}},
      {"an extension in use holds clusters for its base",
       {{70, 0, 10, {Data({{2, 100, false}})}},
        {80, 1, 0, {test::StandardInformation(0, 0)}, 4},
        {81, 1, 0, {Data({{2, 100, false}}, 5)}, 1, 80, 4}},
       {100, 101},
       {{70, 2, 2, 80, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Expected& e : c.expected) {
      SCOPED_TRACE("record " + std::to_string(e.record));
      const Recoverability r = Resolved(c, e.record);
      EXPECT_EQ(r.clusters, e.clusters);
      EXPECT_EQ(r.lostClusters, e.lost);
      EXPECT_EQ(r.holder, e.holder);
      if (e.holder != kNone) {
        EXPECT_EQ(r.holderInUse, e.holderInUse);
      }
    }
  }
}

TEST(ClusterOwners, FilesInUseAreLookedIntoOnlyForWhatTheBitmapMarks) {
  // 70 lost two clusters to a file in use the walk passed over: the bitmap
  // says so at once; the records in use are looked into afterwards, only
  // until every marked stretch has a holder.
  auto checked = [](Bytes& bytes) {
    EXPECT_TRUE(FixupRecord(std::span<uint8_t>(bytes), {1024, 4096, 512, 8}));
    return *CheckedRecord::Of(bytes);
  };
  ClusterOwners owners(kVolumeClusters);
  Bytes deleted =
      test::MakeFileRecord({.recordNumber = 70, .attributes = {Data({{4, 100, false}})}});
  const CheckedRecord record = checked(deleted);
  const auto id = owners.AddRecord(OwnerRecord::Of(70, record, 10));
  owners.AddAttributes(id, record);
  const auto marked = [](uint64_t first, uint64_t count) {
    uint64_t n = 0;
    for (uint64_t c = first; c < first + count; ++c) n += c == 102 || c == 103;
    return n;
  };
  owners.Resolve(marked);
  EXPECT_EQ(owners.Of(id).lostClusters, 2u);
  EXPECT_EQ(owners.Of(id).holder, kNone);
  ASSERT_TRUE(owners.WantsHoldersInUse());

  Bytes elsewhere = test::MakeFileRecord(
      {.flags = 1, .recordNumber = 80, .attributes = {Data({{2, 300, false}})}});
  EXPECT_FALSE(owners.AddIfHolding(80, checked(elsewhere)));
  Bytes holder = test::MakeFileRecord(
      {.flags = 1, .recordNumber = 81, .attributes = {Data({{1, 50, false}, {2, 102, false}})}});
  EXPECT_TRUE(owners.AddIfHolding(81, checked(holder))) << "every marked stretch held";
  owners.Resolve(marked);
  EXPECT_EQ(owners.Of(id).clusters, 4u);
  EXPECT_EQ(owners.Of(id).lostClusters, 2u);
  EXPECT_EQ(owners.Of(id).holder, 81u);
  EXPECT_TRUE(owners.Of(id).holderInUse);
  EXPECT_FALSE(owners.WantsHoldersInUse());
}

TEST(ClusterOwners, FilesStackedOnTheSameClusters) {
  // 2000 deleted files of one time on 100,000 clusters each, each starting a
  // cluster further on: a file keeps only a cluster it holds alone (the
  // first file its first, the last its last); the bitmap is asked about those
  // two clusters only.
  ClusterOwners owners(1 << 20);
  std::vector<ClusterOwners::OwnerId> ids;
  for (uint32_t n = 0; n < 2000; ++n) {
    Bytes record = test::MakeFileRecord(
        {.recordNumber = 100 + n, .attributes = {Data({{100000, 1000 + n, false}})}});
    ASSERT_TRUE(FixupRecord(std::span<uint8_t>(record), {1024, 4096, 512, 8}));
    const auto checked = CheckedRecord::Of(record);
    ids.push_back(owners.AddRecord(OwnerRecord::Of(100 + n, *checked, 7)));
    owners.AddAttributes(ids.back(), *checked);
  }
  uint64_t asked = 0;
  owners.Resolve([&](uint64_t, uint64_t count) {
    asked += count;
    return uint64_t{0};
  });
  EXPECT_EQ(asked, 2u);
  for (const auto& [id, lost] : {std::pair{ids.front(), 99999u}, std::pair{ids[1000], 100000u},
                                 std::pair{ids.back(), 99999u}}) {
    const Recoverability r = owners.Of(id);
    EXPECT_EQ(r.clusters, 100000u);
    EXPECT_EQ(r.lostClusters, lost);
    EXPECT_NE(r.holder, kNone);
    EXPECT_FALSE(r.holderInUse);
  }
}

TEST(ClusterOwners, ClustersThatCannotBeReadAreTheFilesOwnButNotWhole) {
  // The image ends after cluster 799 of the 1000 its volume has, and
  // clusters 300 to 309 lie on bad sectors.
  constexpr uint64_t kReadable = 800;
  const struct {
    const char* what;
    std::vector<Record> records;
    std::set<uint64_t> marked;
    uint64_t clusters, lost, unreadable, pastEnd;
  } cases[] = {
      {"before the end, on good sectors: intact",
       {{70, 0, 10, {Data({{5, 100, false}})}}},
       {},
       5,
       0,
       0,
       0},
      {"past the end: unreadable, not lost",
       {{70, 0, 10, {Data({{5, 850, false}})}}},
       {},
       5,
       0,
       5,
       5},
      {"across the end", {{70, 0, 10, {Data({{10, 795, false}})}}}, {}, 10, 0, 5, 5},
      {"on bad sectors", {{70, 0, 10, {Data({{5, 298, false}})}}}, {}, 5, 0, 3, 0},
      {"bad sectors the bitmap marks in use are lost first",
       {{70, 0, 10, {Data({{5, 298, false}})}}},
       {300, 301},
       5,
       2,
       1,
       0},
      {"past the end no one is looked for: a file in use there holds nothing",
       {{70, 0, 10, {Data({{5, 850, false}})}}, {71, 1, 0, {Data({{20, 840, false}})}}},
       {},
       5,
       0,
       5,
       5},
      {"past the volume's end is lost, not unreadable",
       {{70, 0, 10, {Data({{4, 998, false}})}}},
       {},
       4,
       2,
       2,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClusterOwners owners(kVolumeClusters, kReadable);
    owners.SetKnownUnreadable([](uint64_t first, uint64_t count, ClusterOwners::Stretches& out) {
      const uint64_t from = std::max<uint64_t>(first, 300);
      const uint64_t to = std::min(first + count, uint64_t{310});
      if (to > from) out.emplace_back(from, to - from);
    });
    std::vector<Bytes> kept;
    ClusterOwners::OwnerId id = 0;
    for (const Record& r : c.records) {
      kept.push_back(test::MakeFileRecord(
          {.flags = r.flags, .recordNumber = r.number, .attributes = r.attributes}));
      ASSERT_TRUE(FixupRecord(std::span<uint8_t>(kept.back()), {1024, 4096, 512, 8}));
      const auto checked = CheckedRecord::Of(kept.back());
      const auto owner = owners.AddRecord(OwnerRecord::Of(r.number, *checked, r.timeKey));
      owners.AddAttributes(owner, *checked);
      if (r.number == 70) id = owner;
    }
    owners.Resolve([&](uint64_t first, uint64_t count) {
      uint64_t n = 0;
      for (uint64_t cluster = first; cluster < first + count; ++cluster)
        n += c.marked.count(cluster);
      return n;
    });
    const Recoverability r = owners.Of(id);
    EXPECT_EQ(r.clusters, c.clusters);
    EXPECT_EQ(r.lostClusters, c.lost);
    EXPECT_EQ(r.unreadableClusters, c.unreadable);
    EXPECT_EQ(r.pastEndClusters, c.pastEnd);
  }
}

}  // namespace
}  // namespace tovrin

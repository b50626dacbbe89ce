// Whose clusters are they: the ownership index on crafted records, one case
// per rule (the bitmap, files in use, newer and older deleted files, equal
// and missing times, runs that lose clusters themselves, extension records
// and their bases, which holder is named).

#include <gtest/gtest.h>

#include <map>
#include <random>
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

// The records added in the order given, as the walk adds them: a base that
// comes after its extension is handed over as read ahead. compactAtLeast 1
// compacts the index after every record.
Recoverability Resolved(const Case& c, uint32_t number,
                        size_t compactAtLeast = ClusterOwners::kCompactAtLeast) {
  ClusterOwners owners(kVolumeClusters, compactAtLeast);
  std::map<uint32_t, ClusterOwners::OwnerId> ids;
  std::vector<Bytes> kept;
  std::map<uint32_t, OwnerRecord> read;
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
    read[r.number] = OwnerRecord::Of(r.number, *checked, r.timeKey);
  }
  for (size_t i = 0; i < c.records.size(); ++i) {
    const Record& r = c.records[i];
    const auto ahead = read.find(static_cast<uint32_t>(r.base));
    const bool baseAhead =
        r.base != 0 && !ids.count(static_cast<uint32_t>(r.base)) && ahead != read.end();
    ids[r.number] = owners.AddRecord(read.at(r.number), baseAhead ? &ahead->second : nullptr);
    owners.AddAttributes(ids[r.number], *CheckedRecord::Of(kept[i]));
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
      {"an extension before its base, read ahead, ranks as its file does",
       // 71 is older than 72 and 73, which are as new as each other: the
       // clusters are lost to all three, also when the index keeps only the
       // two files that rank first on each stretch while the walk goes on.
       {{70, 0, 0, {Data({{2, 300, false}}, 2)}, 2, 71, 2},
        {72, 0, 20, {Data({{2, 300, false}})}},
        {73, 0, 20, {Data({{2, 300, false}})}},
        {71, 0, 5, {Data({{2, 100, false}})}, 3}},
       {},
       {{71, 4, 2, 72}, {72, 2, 2, 73}, {73, 2, 2, 72}}},
      {"an extension in use holds clusters for its base",
       {{70, 0, 10, {Data({{2, 100, false}})}},
        {80, 1, 0, {test::StandardInformation(0, 0)}, 4},
        {81, 1, 0, {Data({{2, 100, false}}, 5)}, 1, 80, 4}},
       {100, 101},
       {{70, 2, 2, 80, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same whether the index is compacted as the records come or not.
    for (const size_t compactAtLeast : {ClusterOwners::kCompactAtLeast, size_t{1}}) {
      SCOPED_TRACE("compacted from " + std::to_string(compactAtLeast) + " extents");
      for (const Expected& e : c.expected) {
        SCOPED_TRACE("record " + std::to_string(e.record));
        const Recoverability r = Resolved(c, e.record, compactAtLeast);
        EXPECT_EQ(r.clusters, e.clusters);
        EXPECT_EQ(r.lostClusters, e.lost);
        EXPECT_EQ(r.holder, e.holder);
        if (e.holder != kNone) {
          EXPECT_EQ(r.holderInUse, e.holderInUse);
        }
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

CheckedRecord Checked(Bytes& bytes) {
  EXPECT_TRUE(FixupRecord(std::span<uint8_t>(bytes), {1024, 4096, 512, 8}));
  return *CheckedRecord::Of(bytes);
}

TEST(ClusterOwners, StackedRecordsKeepTheIndexToWhatTheClustersHold) {
  // 2000 deleted records, each of 260 one-cluster runs on every other
  // cluster of the same stretch, each newer than the one before: the newest
  // keeps them all, every other one lost them all to a newer one. The index never
  // holds more than the two files that rank first on each cluster (and what
  // came since the last compaction), not 520,000 extents.
  constexpr uint32_t kRecords = 2000, kRuns = 260;
  constexpr size_t kCompactAtLeast = 4096;
  std::vector<DataRun> runs;
  for (uint32_t k = 0; k < kRuns; ++k) runs.push_back({1, 100 + 2 * k, false});
  ClusterOwners owners(kVolumeClusters, kCompactAtLeast);
  std::vector<ClusterOwners::OwnerId> ids;
  size_t largest = 0;
  for (uint32_t n = 0; n < kRecords; ++n) {
    Bytes record =
        test::MakeFileRecord({.recordNumber = 64 + n,
                              .attributes = {test::NonResidentAttribute(
                                  kData, test::EncodeRuns(runs), 0, kRuns - 1, kRuns * 4096)}});
    const CheckedRecord checked = Checked(record);
    ids.push_back(owners.AddRecord(OwnerRecord::Of(64 + n, checked, 1000 + n)));
    owners.AddAttributes(ids.back(), checked);
    largest = std::max(largest, owners.ExtentCount());
  }
  EXPECT_LT(largest, 2 * kCompactAtLeast);
  owners.Resolve([](uint64_t, uint64_t) { return uint64_t{0}; });
  for (uint32_t n = 0; n < kRecords; ++n) {
    const Recoverability r = owners.Of(ids[n]);
    ASSERT_EQ(r.clusters, kRuns) << n;
    const bool newest = n + 1 == kRecords;
    ASSERT_EQ(r.lostClusters, newest ? 0 : kRuns) << n;
    // A newer one, which holds them all.
    if (newest) {
      ASSERT_EQ(r.holder, kNone);
    } else {
      ASSERT_GT(r.holder, 64 + n);
      ASSERT_LT(r.holder, 64 + kRecords);
    }
  }
}

TEST(ClusterOwners, ACompactedIndexCountsAsTheWholeOne) {
  // Deleted files of few distinct times (equal ones, missing ones), files in
  // use among them, stretches of one to eight clusters over 64: the counts
  // are the same whether the index was compacted after every record or
  // never, and a holder is named by both wherever one is, one of the files
  // that map the clusters.
  std::mt19937 random(20240301);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    struct Made {
      Bytes bytes;
      uint64_t timeKey;
      std::set<uint64_t> clusters;
    };
    std::vector<Made> made;
    for (uint32_t n = 0; n < 60; ++n) {
      std::vector<DataRun> runs;
      std::set<uint64_t> clusters;
      uint64_t vcns = 0;
      for (int k = 0, pieces = 1 + static_cast<int>(random() % 3); k < pieces; ++k) {
        const uint64_t length = 1 + random() % 8, first = 100 + random() % 64;
        runs.push_back({length, static_cast<int64_t>(first), false});
        for (uint64_t c = first; c < first + length; ++c) clusters.insert(c);
        vcns += length;
      }
      const bool inUse = random() % 8 == 0;
      made.push_back({test::MakeFileRecord(
                          {.flags = uint16_t(inUse ? 1 : 0),
                           .recordNumber = 64 + n,
                           .attributes = {test::NonResidentAttribute(
                               kData, test::EncodeRuns(runs), 0, static_cast<int64_t>(vcns) - 1,
                               static_cast<int64_t>(vcns) * 4096)}}),
                      inUse ? 0 : random() % 4 * 10, clusters});
    }
    std::vector<Recoverability> results[2];
    for (int compacted = 0; compacted < 2; ++compacted) {
      ClusterOwners owners(kVolumeClusters, compacted ? 1 : ClusterOwners::kCompactAtLeast);
      std::vector<ClusterOwners::OwnerId> ids;
      for (uint32_t n = 0; n < made.size(); ++n) {
        Bytes bytes = made[n].bytes;
        const CheckedRecord checked = Checked(bytes);
        ids.push_back(owners.AddRecord(OwnerRecord::Of(64 + n, checked, made[n].timeKey)));
        owners.AddAttributes(ids.back(), checked);
      }
      owners.Resolve([](uint64_t, uint64_t) { return uint64_t{0}; });
      for (const auto id : ids) results[compacted].push_back(owners.Of(id));
    }
    for (uint32_t n = 0; n < made.size(); ++n) {
      if (made[n].bytes[record_field::kRecordFlags] != 0) continue;
      SCOPED_TRACE("record " + std::to_string(64 + n));
      const Recoverability& whole = results[0][n];
      const Recoverability& compacted = results[1][n];
      EXPECT_EQ(compacted.clusters, whole.clusters);
      EXPECT_EQ(compacted.lostClusters, whole.lostClusters);
      EXPECT_EQ(compacted.holder == kNone, whole.holder == kNone);
      if (compacted.holder != kNone) {
        const auto& theirs = made[compacted.holder - 64].clusters;
        EXPECT_TRUE(std::any_of(theirs.begin(), theirs.end(),
                                [&](uint64_t c) { return made[n].clusters.count(c) != 0; }));
      }
    }
  }
}

TEST(ClusterOwners, ALookForHoldersInUseCostsTheirRunsNotTheStretches) {
  // 20 deleted files of 260 one-cluster runs side by side, all marked in
  // use; 2000 records in use of 156 runs, each run over every one of those
  // clusters but the last, which nobody holds, so the look goes through all
  // of them. The first record in use holds them all; the others add nothing
  // to the index (they used to add every run, and to walk every stretch
  // under it).
  constexpr uint32_t kDeleted = 20, kRuns = 260, kInUse = 2000, kInUseRuns = 156;
  constexpr uint64_t kFirst = 100, kStretch = kDeleted * kRuns;
  ClusterOwners owners(1 << 20);
  std::vector<ClusterOwners::OwnerId> ids;
  for (uint32_t d = 0; d < kDeleted; ++d) {
    std::vector<DataRun> runs;
    for (uint32_t k = 0; k < kRuns; ++k)
      runs.push_back({1, static_cast<int64_t>(kFirst + k * kDeleted + d), false});
    Bytes record =
        test::MakeFileRecord({.recordNumber = 64 + d,
                              .attributes = {test::NonResidentAttribute(
                                  kData, test::EncodeRuns(runs), 0, kRuns - 1, kRuns * 4096)}});
    const CheckedRecord checked = Checked(record);
    ids.push_back(owners.AddRecord(OwnerRecord::Of(64 + d, checked, 10)));
    owners.AddAttributes(ids.back(), checked);
  }
  const auto allMarked = [](uint64_t, uint64_t count) { return count; };
  owners.Resolve(allMarked, false);
  ASSERT_TRUE(owners.WantsHoldersInUse());
  const size_t walked = owners.ExtentCount();
  std::vector<DataRun> over;
  for (uint32_t k = 0; k < kInUseRuns; ++k)
    over.push_back({kStretch - 1 - k % 2, static_cast<int64_t>(kFirst + k % 2), false});
  Bytes inUse = test::MakeFileRecord(
      {.flags = 1,
       .recordNumber = 5000,
       .attributes = {test::NonResidentAttribute(kData, test::EncodeRuns(over), 0,
                                                 kInUseRuns * kStretch, kStretch * 4096)}});
  const CheckedRecord checked = Checked(inUse);
  for (uint32_t n = 0; n < kInUse; ++n)
    EXPECT_FALSE(owners.AddIfHolding(5000 + n, checked)) << "the last cluster has no holder";
  EXPECT_LE(owners.ExtentCount(), walked + kStretch);
  owners.Resolve(allMarked);
  for (uint32_t d = 0; d < kDeleted; ++d) {
    const Recoverability r = owners.Of(ids[d]);
    EXPECT_EQ(r.lostClusters, kRuns);
    EXPECT_EQ(r.holder, 5000u);
    EXPECT_TRUE(r.holderInUse);
  }
}

}  // namespace
}  // namespace tovrin

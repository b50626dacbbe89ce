#pragma once

// Which records hold which clusters, and how much of each deleted file is
// still its own. The walk hands every record that holds clusters to an index
// of extents (sorted once, never a map per cluster); after the walk each
// deleted file learns how many of its clusters are lost and to whom.
//
// A cluster of a deleted file is lost when the volume's bitmap marks it in
// use, when a record in use maps it, or when another deleted record maps it
// whose content is newer (docs/ARCHITECTURE.md, "Whose clusters are they").

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include "ntfs/ClusterMap.h"
#include "ntfs/DataRuns.h"
#include "ntfs/FileRecord.h"

namespace tovrin {

// The time that orders two records' content: the latest of the standard
// information's creation, modification and record change times (those the
// attribute holds). 0 when it holds none of them: unknown.
uint64_t TimeKeyOf(std::span<const uint8_t> standardInformation);

// A record as the index knows it.
struct OwnerRecord {
  uint32_t record = 0;
  uint16_t sequence = 0;
  bool inUse = false;
  // An extension record, and the base reference it names.
  bool extension = false;
  uint64_t baseReference = 0;
  // TimeKeyOf its standard information; only deleted base records need one.
  uint64_t timeKey = 0;

  static OwnerRecord Of(uint32_t record, const CheckedRecord& checked, uint64_t timeKey = 0);
};

// How much of a deleted file is still its own.
struct Recoverability {
  static constexpr uint64_t kNoHolder = std::numeric_limits<uint64_t>::max();
  // Its unnamed $DATA's clusters that are not sparse: stored ones, and those
  // the runs put past the volume or map twice (those are lost from the start).
  uint64_t clusters = 0;
  uint64_t lostClusters = 0;
  // The record of one file that holds some of the lost clusters now (one in
  // use when there is one, else the newest deleted one); kNoHolder when the
  // lost clusters have no known holder.
  uint64_t holder = kNoHolder;
  bool holderInUse = false;
};

class ClusterOwners {
 public:
  using OwnerId = uint32_t;
  // A file whose data lies inside its record: nothing to index, intact.
  static constexpr OwnerId kNoOwner = std::numeric_limits<OwnerId>::max();
  // A longer stretch of clusters is split: an extent keeps 16 bytes.
  static constexpr uint32_t kMaxExtentClusters = uint32_t{1} << 30;
  // Far more stretches than any volume's records hold; the rest is dropped.
  static constexpr size_t kMaxExtents = size_t{1} << 31;
  // Stretches looked at per file for its newest deleted holder.
  static constexpr size_t kHolderVisitsPerFile = 1024;
  // The walk's index is compacted when it has grown to this many extents and
  // to twice what the last compaction left (docs/ARCHITECTURE.md, "Whose
  // clusters are they").
  static constexpr size_t kCompactAtLeast = size_t{1} << 20;

  explicit ClusterOwners(uint64_t volumeClusters, size_t compactAtLeast = kCompactAtLeast)
      : volumeClusters_(volumeClusters), compactAt_(std::max<size_t>(1, compactAtLeast)) {}

  // A record that holds clusters, or a deleted file whose recoverability is
  // wanted. Each record once. An extension record's clusters are its base
  // record's when the base is of the same state and its sequence number is
  // the one the extension names (as it was before a deletion bumped it): the
  // base is the one added before, or else `base`, the base record as the
  // walk read it ahead (OwnerRecord::Of with its time key).
  OwnerId AddRecord(const OwnerRecord& record, const OwnerRecord* base = nullptr);
  // Every non-resident attribute of the record: the stored clusters its runs
  // map from its first VCN to its last. A deleted record's go through a
  // ClusterMap (past the volume, mapped twice: lost from the start); the
  // unnamed $DATA's clusters are the file's own.
  void AddAttributes(OwnerId owner, const CheckedRecord& record);

  // How many clusters of [first, first + count) the volume's bitmap marks in
  // use; asked in cluster order, only of stretches some deleted file holds.
  using MarkedInUse = std::function<uint64_t(uint64_t first, uint64_t count)>;

  // After the walk (a stopped one too): sorts the extents and works out each
  // record's recoverability, with the holders when nameHolders (otherwise
  // NameHolders() does that later). May be run again after more records are
  // added.
  void Resolve(const MarkedInUse& marked, bool nameHolders = true);
  // The holders, after a Resolve that left them out.
  void NameHolders();

  // Records in use are not looked into while the walk runs (most records
  // are in use, and the bitmap marks their clusters already); they are only
  // needed to name the holder of clusters a deleted file would otherwise
  // keep but the bitmap marks in use. True when Resolve found such stretches.
  bool WantsHoldersInUse() const { return unheld_ > 0; }
  // A record in use, looked at after Resolve: where its runs cover such a
  // stretch that has no holder yet, it becomes the holder (Resolve again
  // afterwards). True once every such stretch has a holder: the look can end.
  bool AddIfHolding(uint32_t number, const CheckedRecord& record);
  // Of a deleted file's record, after Resolve.
  Recoverability Of(OwnerId owner) const;

  size_t ExtentCount() const { return extents_.size(); }
  // A base record (one that is no extension) of that number has been added.
  bool HasRecord(uint32_t record) const { return bases_.count(record) != 0; }

 private:
  struct Extent {
    uint64_t lcn;
    uint32_t clustersAndData;  // clusters; the top bit: part of the file's unnamed $DATA
    OwnerId owner;
  };
  static constexpr uint32_t kDataBit = uint32_t{1} << 31;
  static constexpr OwnerId kNone = kNoOwner;

  // A stretch of clusters where the set of extents holding it does not change
  // and some file's own data lies: who holds it first, who next.
  struct Segment {
    uint64_t lcn;
    uint32_t clusters;
    OwnerId top;     // the owner that ranks first: in use, or the newest
    OwnerId second;  // the first other owner, kNone when there is none
    bool topInUse;
    bool topKeeps;  // top is deleted and ranks alone: no other owner newer or as new
  };
  // A stretch the bitmap marks in use that no record known holds.
  struct Wanted {
    uint64_t lcn;
    uint64_t clusters;
  };
  struct Tally {
    uint64_t clusters = 0;  // of its own data
    uint64_t intact = 0;
    uint64_t holder = Recoverability::kNoHolder;
    bool holderInUse = false;
  };
  // An extent over the stretch a sweep is at, as the sweep ranks it.
  struct Active {
    int rank;
    uint64_t key;
    uint32_t file;  // the record whose file it is: all extents of one file side by side
    bool data;
    OwnerId owner;
    uint32_t extent;
    // First the file that ranks first: in use, then the newest; one file's
    // own data first.
    bool operator<(const Active& o) const;
  };

  void AddExtent(OwnerId owner, uint64_t lcn, uint64_t clusters, bool data);
  // Each owner's rank and time into ranked_, for a sort or a sweep.
  void RankOwners();
  // Keeps, on every stretch, only the extents of the two files that rank
  // first there: the others' clusters are lost whatever else is added, and
  // the first file that holds them is remembered as their holder. Bounds the
  // index by the stretches the volume's clusters make, not by the records.
  void Compact();
  void Canonicalize();
  void Sweep(const MarkedInUse& marked);
  void FindHolders();
  // The record whose path names an owner as a holder; kNoHolder for a
  // deleted extension record whose base is gone.
  uint64_t HolderRecord(OwnerId owner) const;
  // Ranks owners: in use, deleted with a time key, deleted without one.
  int ClassOf(OwnerId owner) const;
  // Of two holders, the one to name: in use, else the newest.
  bool RanksBefore(OwnerId a, OwnerId b) const;
  // The first wanted stretch from i on without a holder.
  uint32_t FirstUnheld(uint32_t i);

  uint64_t volumeClusters_;
  std::vector<OwnerRecord> records_;
  // The record whose file each owner's clusters count for: its own, or its
  // base record's.
  std::vector<uint32_t> fileOf_;
  std::vector<Extent> extents_;
  // Per owner, own data only: the clusters its extents hold, and those lost
  // by the runs themselves.
  std::vector<uint64_t> dataClusters_;
  std::vector<uint64_t> mapLost_;
  // A holder of clusters whose extents a compaction dropped, per owner.
  std::vector<OwnerId> droppedHolder_;
  size_t compactAt_;
  std::unordered_map<uint32_t, OwnerId> bases_;  // base records by record number
  std::vector<OwnerId> canonical_;               // an extension's owner is its base
  std::vector<Segment> segments_;
  std::vector<Tally> tallies_;
  std::vector<Wanted> wanted_;
  std::vector<std::pair<int, uint64_t>> ranked_;  // each owner's rank and time, for a sweep
  // For each wanted stretch the first from it on without a holder (a
  // stretch given one points past itself), so that a record in use costs
  // its runs, not the stretches they cover.
  std::vector<uint32_t> nextUnheld_;
  size_t unheld_ = 0;
  std::vector<DataRun> runs_;
  std::vector<std::pair<uint64_t, uint64_t>> pieces_;  // first cluster, clusters
  // What a compaction works in, kept from one to the next.
  struct CompactionScratch {
    std::vector<uint64_t> bounds, sorted;
    std::vector<OwnerId> owners, first, second;
    std::vector<uint32_t> place, open, taken;
    std::vector<size_t> counts;
    std::vector<Extent> kept;
  };
  CompactionScratch scratch_;
};

}  // namespace tovrin

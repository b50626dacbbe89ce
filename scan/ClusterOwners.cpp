#include "scan/ClusterOwners.h"

#include <algorithm>
#include <queue>
#include <set>
#include <tuple>

#include "ntfs/Attribute.h"
#include "ntfs/ByteReader.h"
#include "ntfs/DataRuns.h"

namespace tovrin {

namespace {

// Owner classes, in the order they rank.
constexpr int kInUse = 3;
constexpr int kDeletedWithoutTime = 2;
constexpr int kDeleted = 1;

// The extents over the stretch the sweep is at, in rank order: a short
// sorted vector (a few entries in practice), a tree once many files are
// stacked on the same clusters, so that neither case costs much.
template <typename T>
class RankedSet {
 public:
  void Insert(const T& value) {
    if (tree_.empty() && small_.size() < kSmall) {
      small_.insert(std::upper_bound(small_.begin(), small_.end(), value), value);
      return;
    }
    if (tree_.empty()) {
      tree_.insert(small_.begin(), small_.end());
      small_.clear();
    }
    tree_.insert(value);
  }
  void Erase(const T& value) {
    if (!tree_.empty()) {
      tree_.erase(value);
      return;
    }
    const auto at = std::lower_bound(small_.begin(), small_.end(), value);
    if (at != small_.end() && !(value < *at)) small_.erase(at);
  }
  bool Empty() const { return small_.empty() && tree_.empty(); }
  const T& First() const { return tree_.empty() ? small_.front() : *tree_.begin(); }
  // The first entry that sorts after value; null when there is none.
  const T* After(const T& value) const {
    if (tree_.empty()) {
      const auto at = std::upper_bound(small_.begin(), small_.end(), value);
      return at == small_.end() ? nullptr : &*at;
    }
    const auto at = tree_.upper_bound(value);
    return at == tree_.end() ? nullptr : &*at;
  }

 private:
  static constexpr size_t kSmall = 32;
  std::vector<T> small_;
  std::set<T> tree_;
};

}  // namespace

uint64_t TimeKeyOf(std::span<const uint8_t> standardInformation) {
  uint64_t key = 0;
  for (size_t field : {attribute_field::kCreationTime, attribute_field::kModificationTime,
                       attribute_field::kMftChangeTime})
    key = std::max(key, ReadU64(standardInformation, field).value_or(0));
  return key;
}

OwnerRecord OwnerRecord::Of(uint32_t record, const CheckedRecord& checked, uint64_t timeKey) {
  OwnerRecord owner;
  owner.record = record;
  owner.sequence = checked.SequenceNumber();
  owner.inUse = (checked.Flags() & record_flag::kInUse) != 0;
  owner.baseReference = checked.BaseReference();
  owner.extension = owner.baseReference != 0;
  owner.timeKey = timeKey;
  return owner;
}

ClusterOwners::OwnerId ClusterOwners::AddRecord(const OwnerRecord& record) {
  records_.push_back(record);
  mapLost_.push_back(0);
  pastEnd_.push_back(0);
  return static_cast<OwnerId>(records_.size() - 1);
}

void ClusterOwners::AddExtent(OwnerId owner, uint64_t lcn, uint64_t clusters, bool data) {
  while (clusters > 0 && extents_.size() < kMaxExtents) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(clusters, kMaxExtentClusters));
    extents_.push_back({lcn, n | (data ? kDataBit : 0), owner});
    lcn += n;
    clusters -= n;
  }
}

void ClusterOwners::AddAttributes(OwnerId owner, const CheckedRecord& record) {
  const bool inUse = records_[owner].inUse;
  AttributeWalker walker(record);
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
    if (!IsNonResident(attribute)) continue;
    const int64_t firstVcn = ReadI64(attribute, attribute_field::kFirstVcn).value_or(-1);
    const int64_t lastVcn = ReadI64(attribute, attribute_field::kLastVcn).value_or(-1);
    if (firstVcn < 0 || lastVcn < firstVcn) continue;
    // Runs decoded before a fault still say which clusters the record claims.
    DecodeAttributeRuns(attribute, runs_);
    const bool data = TypeCodeOf(attribute) == kData &&
                      ReadU8(attribute, attribute_field::kAttributeNameLength) == uint8_t{0};
    if (inUse) {
      // A file in use only claims its clusters: how they read does not
      // matter, so the runs go in as they are, cut at the volume's end.
      uint64_t vcn = static_cast<uint64_t>(firstVcn);
      for (const DataRun& run : runs_) {
        if (vcn > static_cast<uint64_t>(lastVcn)) break;
        const uint64_t n = std::min(run.clusterCount, static_cast<uint64_t>(lastVcn) - vcn + 1);
        const auto lcn = static_cast<uint64_t>(run.firstCluster);
        if (!run.sparse && lcn < readable_)
          AddExtent(owner, lcn, std::min(n, readable_ - lcn), data);
        vcn += n;
      }
      continue;
    }
    ClusterMap map(volumeClusters_, static_cast<uint64_t>(lastVcn) + 1);
    map.Append(static_cast<uint64_t>(firstVcn), runs_);
    for (const ClusterExtent& e : map.Extents()) {
      if (e.state != ClusterState::Stored) continue;
      // What lies past the image's end no one can read: the file's own,
      // unreadable, and never indexed.
      const uint64_t past =
          e.lcn + e.clusters - std::max(e.lcn, std::min(readable_, e.lcn + e.clusters));
      if (data) pastEnd_[owner] += past;
      if (past < e.clusters) AddExtent(owner, e.lcn, e.clusters - past, data);
    }
    // A run list cannot lose more clusters than the volume holds.
    if (data) mapLost_[owner] += std::min(map.Clusters(ClusterState::Lost), volumeClusters_);
  }
}

int ClusterOwners::ClassOf(OwnerId owner) const {
  const OwnerRecord& r = records_[owner];
  if (r.inUse) return kInUse;
  return r.timeKey == 0 ? kDeletedWithoutTime : kDeleted;
}

void ClusterOwners::Canonicalize() {
  // Base records by record number.
  std::vector<std::pair<uint32_t, OwnerId>> bases;
  for (OwnerId i = 0; i < records_.size(); ++i)
    if (!records_[i].extension) bases.emplace_back(records_[i].record, i);
  std::sort(bases.begin(), bases.end());
  canonical_.resize(records_.size());
  for (OwnerId i = 0; i < records_.size(); ++i) {
    canonical_[i] = i;
    const OwnerRecord& r = records_[i];
    if (!r.extension) continue;
    const uint64_t base = ReferencedRecord(r.baseReference);
    const auto found =
        std::lower_bound(bases.begin(), bases.end(), std::pair<uint32_t, OwnerId>(0, 0),
                         [base](const auto& a, const auto&) { return a.first < base; });
    if (found == bases.end() || found->first != base) continue;
    const OwnerRecord& b = records_[found->second];
    // Only the extension records of this base record's own file are its:
    // one left over from an earlier file of that record number is not.
    if (b.inUse == r.inUse &&
        ReferenceStillMatches(ReferencedSequence(r.baseReference), b.sequence, b.inUse))
      canonical_[i] = found->second;
  }
  for (Extent& e : extents_) e.owner = canonical_[e.owner];
}

void ClusterOwners::Resolve(const MarkedInUse& marked, bool nameHolders) {
  Canonicalize();
  tallies_.assign(records_.size(), {});
  for (OwnerId i = 0; i < records_.size(); ++i) {
    Tally& t = tallies_[canonical_[i]];
    t.clusters += mapLost_[i] + pastEnd_[i];
    t.pastEnd += pastEnd_[i];
  }
  for (const Extent& e : extents_)
    if (e.clustersAndData & kDataBit) tallies_[e.owner].clusters += e.clustersAndData & ~kDataBit;
  std::sort(extents_.begin(), extents_.end(),
            [](const Extent& a, const Extent& b) { return a.lcn < b.lcn; });
  wanted_.clear();
  unheld_ = 0;
  segments_.clear();
  Sweep(marked);
  if (nameHolders) NameHolders();
}

void ClusterOwners::NameHolders() {
  FindHolders();
  segments_ = {};
}

bool ClusterOwners::AddIfHolding(uint32_t number, const CheckedRecord& record) {
  OwnerId owner = kNone;
  AttributeWalker walker(record);
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
    if (!IsNonResident(attribute)) continue;
    const int64_t firstVcn = ReadI64(attribute, attribute_field::kFirstVcn).value_or(-1);
    const int64_t lastVcn = ReadI64(attribute, attribute_field::kLastVcn).value_or(-1);
    if (firstVcn < 0 || lastVcn < firstVcn) continue;
    DecodeAttributeRuns(attribute, runs_);
    uint64_t vcn = static_cast<uint64_t>(firstVcn);
    for (const DataRun& run : runs_) {
      if (vcn > static_cast<uint64_t>(lastVcn)) break;
      const uint64_t n = std::min(run.clusterCount, static_cast<uint64_t>(lastVcn) - vcn + 1);
      vcn += n;
      const auto lcn = static_cast<uint64_t>(run.firstCluster);
      if (run.sparse || lcn >= volumeClusters_) continue;
      const uint64_t end = lcn + std::min(n, volumeClusters_ - lcn);
      // The wanted stretches it covers: they are disjoint and in cluster order.
      auto w =
          std::upper_bound(wanted_.begin(), wanted_.end(), lcn,
                           [](uint64_t at, const Wanted& x) { return at < x.lcn + x.clusters; });
      bool holds = false;
      for (; w != wanted_.end() && w->lcn < end; ++w) {
        holds = true;
        if (!w->held) {
          w->held = true;
          --unheld_;
        }
      }
      if (!holds) continue;
      if (owner == kNone) owner = AddRecord(OwnerRecord::Of(number, record));
      AddExtent(owner, lcn, end - lcn, false);
    }
  }
  return unheld_ == 0;
}

void ClusterOwners::Sweep(const MarkedInUse& marked) {
  struct Active {
    int rank;
    uint64_t key;
    OwnerId owner;
    bool data;
    uint32_t extent;
    // First the owner that ranks first: in use, then the newest; one
    // owner's extents side by side, its own data first.
    bool operator<(const Active& o) const {
      if (rank != o.rank) return rank > o.rank;
      if (key != o.key) return key > o.key;
      if (owner != o.owner) return owner < o.owner;
      if (data != o.data) return data;
      return extent < o.extent;
    }
  };
  // Each owner's rank and time, looked up once.
  std::vector<std::pair<int, uint64_t>> ranked(records_.size());
  for (OwnerId o = 0; o < records_.size(); ++o) {
    const int rank = ClassOf(o);
    ranked[o] = {rank, rank == kDeleted ? records_[o].timeKey : 0};
  }
  auto activeOf = [&](uint32_t index) {
    const Extent& e = extents_[index];
    return Active{ranked[e.owner].first, ranked[e.owner].second, e.owner,
                  (e.clustersAndData & kDataBit) != 0, index};
  };
  using End = std::pair<uint64_t, uint32_t>;  // one past the last cluster, extent
  std::priority_queue<End, std::vector<End>, std::greater<End>> ends;
  RankedSet<Active> active;
  size_t dataActive = 0;
  size_t next = 0;
  uint64_t at = 0;
  while (next < extents_.size() || !ends.empty()) {
    if (active.Empty()) at = extents_[next].lcn;
    while (!ends.empty() && ends.top().first <= at) {
      const Active gone = activeOf(ends.top().second);
      dataActive -= gone.data ? 1 : 0;
      active.Erase(gone);
      ends.pop();
    }
    while (next < extents_.size() && extents_[next].lcn == at) {
      const Active added = activeOf(static_cast<uint32_t>(next));
      dataActive += added.data ? 1 : 0;
      active.Insert(added);
      ends.emplace(at + (extents_[next].clustersAndData & ~kDataBit), static_cast<uint32_t>(next));
      ++next;
    }
    if (active.Empty()) continue;
    const uint64_t until =
        std::min(next < extents_.size() ? extents_[next].lcn : UINT64_MAX, ends.top().first);
    if (dataActive > 0) {
      const Active& top = active.First();
      // The first entry of any other owner.
      const Active* other = active.After(Active{top.rank, top.key, top.owner, false, UINT32_MAX});
      const bool alone = other == nullptr;
      // Equal times cannot say which content came last, nor can a missing one.
      const bool keeps =
          top.rank != kInUse && (alone || (top.rank == kDeleted && other->key < top.key));
      Segment s{at,
                static_cast<uint32_t>(until - at),
                top.owner,
                alone ? kNone : other->owner,
                top.rank == kInUse,
                keeps};
      if (keeps && top.data) {
        const uint64_t inUse = std::min<uint64_t>(marked(at, s.clusters), s.clusters);
        // On bad sectors, of those the bitmap does not give to another file.
        uint64_t bad = 0;
        if (unreadable_) {
          bad_.clear();
          unreadable_(at, s.clusters, bad_);
          for (const auto& [first, n] : bad_) bad += n - std::min(n, marked(first, n));
          bad = std::min(bad, s.clusters - inUse);
        }
        tallies_[top.owner].intact += s.clusters - inUse - bad;
        tallies_[top.owner].unreadable += bad;
        // Some file in use holds these: which one, only a look at the
        // records in use can say.
        if (inUse > 0) {
          wanted_.push_back({at, s.clusters, false});
          ++unheld_;
        }
      }
      segments_.push_back(s);
    }
    at = until;
  }
}

uint64_t ClusterOwners::HolderRecord(OwnerId owner) const {
  const OwnerRecord& r = records_[owner];
  if (!r.extension) return r.record;
  return r.inUse ? ReferencedRecord(r.baseReference) : Recoverability::kNoHolder;
}

void ClusterOwners::FindHolders() {
  // Segment starts on their own, for quick searches; a segment begins at
  // every data extent's first cluster.
  std::vector<uint64_t> starts(segments_.size());
  for (size_t i = 0; i < segments_.size(); ++i) starts[i] = segments_[i].lcn;
  // For each segment the first one from there on held by a file in use.
  std::vector<size_t> nextInUse(segments_.size() + 1, segments_.size());
  for (size_t i = segments_.size(); i-- > 0;)
    nextInUse[i] = segments_[i].topInUse ? i : nextInUse[i + 1];
  auto needsHolder = [&](OwnerId owner) {
    const Tally& t = tallies_[owner];
    return Lost(t) > 0 && !t.holderInUse;
  };

  // A file in use that holds any of a file's lost clusters: the extents in
  // cluster order, so the first segment of each is found going along.
  size_t from = 0;
  for (const Extent& e : extents_) {
    if ((e.clustersAndData & kDataBit) == 0 || !needsHolder(e.owner)) continue;
    while (from < starts.size() && starts[from] < e.lcn) ++from;
    const uint64_t end = e.lcn + (e.clustersAndData & ~kDataBit);
    const size_t to = static_cast<size_t>(
        std::lower_bound(starts.begin() + static_cast<ptrdiff_t>(from), starts.end(), end) -
        starts.begin());
    const size_t held = nextInUse[from];
    if (held >= to) continue;
    const uint64_t record = HolderRecord(segments_[held].top);
    if (record == Recoverability::kNoHolder) continue;
    tallies_[e.owner].holder = record;
    tallies_[e.owner].holderInUse = true;
  }

  // Else the newest deleted file that took some, among the first stretches
  // under the file: many files stacked on the same clusters of a crafted
  // volume cannot make this quadratic.
  std::vector<uint32_t> first(records_.size() + 1, 0);
  for (const Extent& e : extents_)
    if ((e.clustersAndData & kDataBit) && needsHolder(e.owner)) ++first[e.owner + 1];
  for (size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<uint32_t> byOwner(first.back());
  {
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (uint32_t i = 0; i < extents_.size(); ++i)
      if ((extents_[i].clustersAndData & kDataBit) && needsHolder(extents_[i].owner))
        byOwner[fill[extents_[i].owner]++] = i;
  }
  for (OwnerId owner = 0; owner < records_.size(); ++owner) {
    if (first[owner] == first[owner + 1]) continue;
    Tally& t = tallies_[owner];
    std::tuple<bool, uint64_t> best{false, 0};
    auto consider = [&](OwnerId holder) {
      const uint64_t record = HolderRecord(holder);
      if (record == Recoverability::kNoHolder) return;
      const std::tuple<bool, uint64_t> candidate{ClassOf(holder) == kDeleted,
                                                 records_[holder].timeKey};
      if (t.holder != Recoverability::kNoHolder && candidate <= best) return;
      best = candidate;
      t.holder = record;
    };
    size_t visits = kHolderVisitsPerFile;
    for (uint32_t k = first[owner]; k < first[owner + 1] && visits > 0; ++k) {
      const Extent& e = extents_[byOwner[k]];
      const uint64_t end = e.lcn + (e.clustersAndData & ~kDataBit);
      auto i = static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), e.lcn) -
                                   starts.begin());
      for (; i < segments_.size() && segments_[i].lcn < end && visits > 0; ++i, --visits) {
        const Segment& seg = segments_[i];
        if (seg.top != owner) {
          consider(seg.top);
        } else if (!seg.topKeeps && seg.second != kNone) {
          consider(seg.second);
        }
      }
    }
  }
}

uint64_t ClusterOwners::Lost(const Tally& t) {
  return t.clusters - std::min(t.intact + t.unreadable + t.pastEnd, t.clusters);
}

Recoverability ClusterOwners::Of(OwnerId owner) const {
  Recoverability r;
  if (owner >= tallies_.size()) return r;
  const Tally& t = tallies_[canonical_[owner]];
  r.clusters = t.clusters;
  r.lostClusters = Lost(t);
  r.pastEndClusters = std::min(t.pastEnd, t.clusters);
  r.unreadableClusters = std::min(t.unreadable + t.pastEnd, t.clusters);
  if (r.lostClusters > 0) {
    r.holder = t.holder;
    r.holderInUse = t.holderInUse;
  }
  return r;
}

}  // namespace tovrin

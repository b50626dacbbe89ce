#include "scan/ClusterOwners.h"

#include <algorithm>
#include <queue>
#include <set>
#include <tuple>
#include <utility>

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

// Sorts the values sixteen bits at a time from the lowest, skipping the
// digits all of them share: a compaction's million stretch ends sort
// several times faster this way than by comparing them.
void SortValues(std::vector<uint64_t>& values, std::vector<uint64_t>& scratch,
                std::vector<size_t>& counts) {
  if (values.size() < (size_t{1} << 16)) {
    std::sort(values.begin(), values.end());
    return;
  }
  uint64_t any = 0, every = ~uint64_t{0};
  for (const uint64_t v : values) {
    any |= v;
    every &= v;
  }
  scratch.resize(values.size());
  for (unsigned shift = 0; shift < 64; shift += 16) {
    if (((any ^ every) >> shift & 0xFFFF) == 0) continue;
    counts.assign(size_t{1} << 16 | 1, 0);
    for (const uint64_t v : values) ++counts[(v >> shift & 0xFFFF) + 1];
    for (size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
    for (const uint64_t v : values) scratch[counts[v >> shift & 0xFFFF]++] = v;
    values.swap(scratch);
  }
}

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

bool ClusterOwners::Active::operator<(const Active& o) const {
  if (rank != o.rank) return rank > o.rank;
  if (key != o.key) return key > o.key;
  if (file != o.file) return file < o.file;
  if (data != o.data) return data;
  if (owner != o.owner) return owner < o.owner;
  return extent < o.extent;
}

ClusterOwners::OwnerId ClusterOwners::AddRecord(const OwnerRecord& record,
                                                const OwnerRecord* base) {
  const auto id = static_cast<OwnerId>(records_.size());
  records_.push_back(record);
  fileOf_.push_back(record.record);
  dataClusters_.push_back(0);
  mapLost_.push_back(0);
  droppedHolder_.push_back(kNone);
  if (!record.extension) {
    bases_.emplace(record.record, id);
    return id;
  }
  // Only the extension records of the base record's own file are its: one
  // left over from an earlier file of that record number is not.
  const uint64_t number = ReferencedRecord(record.baseReference);
  const auto known = bases_.find(static_cast<uint32_t>(number));
  const OwnerRecord* b = known != bases_.end() ? &records_[known->second] : base;
  if (b != nullptr && !b->extension && b->record == number && b->inUse == record.inUse &&
      ReferenceStillMatches(ReferencedSequence(record.baseReference), b->sequence, b->inUse)) {
    fileOf_[id] = b->record;
    // Ranked as its file is, also before the walk reaches the base.
    records_[id].timeKey = b->timeKey;
  }
  return id;
}

void ClusterOwners::AddExtent(OwnerId owner, uint64_t lcn, uint64_t clusters, bool data) {
  if (data) dataClusters_[owner] += clusters;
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
        if (!run.sparse && lcn < volumeClusters_)
          AddExtent(owner, lcn, std::min(n, volumeClusters_ - lcn), data);
        vcn += n;
      }
      continue;
    }
    // What the runs store up to the last VCN, in cluster order, and what
    // they put past the volume: as a ClusterMap counts it.
    uint64_t vcn = static_cast<uint64_t>(firstVcn), pastVolume = 0;
    const uint64_t vcnLimit = static_cast<uint64_t>(lastVcn) + 1;
    pieces_.clear();
    for (const DataRun& run : runs_) {
      if (vcn >= vcnLimit) break;
      const uint64_t n = std::min(run.clusterCount, vcnLimit - vcn);
      vcn += n;
      if (run.sparse || n == 0) continue;
      const auto lcn = static_cast<uint64_t>(run.firstCluster);
      const uint64_t inside = lcn >= volumeClusters_ ? 0 : std::min(n, volumeClusters_ - lcn);
      if (inside > 0) pieces_.emplace_back(lcn, inside);
      pastVolume += n - inside;
    }
    std::sort(pieces_.begin(), pieces_.end());
    bool twice = false;
    for (size_t i = 1; i < pieces_.size() && !twice; ++i)
      twice = pieces_[i].first < pieces_[i - 1].first + pieces_[i - 1].second;
    // A list that maps a cluster twice goes through a ClusterMap, which says
    // which VCN loses it; most map none, and go in as they are, neighbours
    // side by side as one.
    uint64_t lost = pastVolume;
    if (twice) {
      ClusterMap map(volumeClusters_, vcnLimit);
      map.Append(static_cast<uint64_t>(firstVcn), runs_);
      pieces_.clear();
      for (const ClusterExtent& e : map.Extents())
        if (e.state == ClusterState::Stored) pieces_.emplace_back(e.lcn, e.clusters);
      lost = map.Clusters(ClusterState::Lost);
    }
    for (size_t i = 0; i < pieces_.size();) {
      uint64_t lcn = pieces_[i].first, end = lcn + pieces_[i].second;
      for (++i; !twice && i < pieces_.size() && pieces_[i].first == end; ++i)
        end += pieces_[i].second;
      AddExtent(owner, lcn, end - lcn, data);
    }
    // A run list cannot lose more clusters than the volume holds.
    if (data) mapLost_[owner] += std::min(lost, volumeClusters_);
  }
  if (extents_.size() >= compactAt_) {
    Compact();
    compactAt_ = std::max(compactAt_, 2 * extents_.size());
  }
}

int ClusterOwners::ClassOf(OwnerId owner) const {
  const OwnerRecord& r = records_[owner];
  if (r.inUse) return kInUse;
  return r.timeKey == 0 ? kDeletedWithoutTime : kDeleted;
}

bool ClusterOwners::RanksBefore(OwnerId a, OwnerId b) const {
  const auto rankOf = [&](OwnerId o) {
    const int c = ClassOf(o);
    return std::tuple<bool, bool, uint64_t>{c == kInUse, c == kDeleted, records_[o].timeKey};
  };
  return rankOf(b) < rankOf(a);
}

void ClusterOwners::RankOwners() {
  ranked_.resize(records_.size());
  for (OwnerId o = 0; o < records_.size(); ++o) {
    const int rank = ClassOf(o);
    ranked_[o] = {rank, rank == kDeleted ? records_[o].timeKey : 0};
  }
}

void ClusterOwners::Compact() {
  if (extents_.empty()) return;
  RankOwners();
  auto clustersOf = [](const Extent& e) { return uint64_t{e.clustersAndData & ~kDataBit}; };
  auto isData = [](const Extent& e) { return (e.clustersAndData & kDataBit) != 0; };
  // The stretches between the extents' ends.
  std::vector<uint64_t>& bounds = scratch_.bounds;
  bounds.clear();
  for (const Extent& e : extents_) {
    bounds.push_back(e.lcn);
    bounds.push_back(e.lcn + clustersOf(e));
  }
  SortValues(bounds, scratch_.sorted, scratch_.counts);
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  auto stretchAt = [&](uint64_t lcn) {
    return static_cast<uint32_t>(std::lower_bound(bounds.begin(), bounds.end(), lcn) -
                                 bounds.begin());
  };
  // The files in rank order, the first first, each given its place once;
  // each file's data first, each in cluster order.
  std::vector<OwnerId>& owners = scratch_.owners;
  std::vector<uint32_t>& place = scratch_.place;
  owners.clear();
  place.resize(records_.size(), UINT32_MAX);
  for (const Extent& e : extents_) {
    if (place[e.owner] != UINT32_MAX) continue;
    place[e.owner] = 0;
    owners.push_back(e.owner);
  }
  std::sort(owners.begin(), owners.end(), [&](OwnerId a, OwnerId b) {
    if (ranked_[a] != ranked_[b]) return ranked_[a] > ranked_[b];
    return fileOf_[a] < fileOf_[b];
  });
  for (size_t i = 0, at = 0; i < owners.size(); ++i) {
    if (i > 0 && (ranked_[owners[i]] != ranked_[owners[i - 1]] ||
                  fileOf_[owners[i]] != fileOf_[owners[i - 1]]))
      ++at;
    place[owners[i]] = static_cast<uint32_t>(at);
  }
  // By place first, counted out (the places are 0 to the files' count);
  // then each file's few extents among themselves.
  std::vector<size_t>& starts = scratch_.counts;
  starts.assign(owners.size() + 1, 0);
  for (const Extent& e : extents_) ++starts[place[e.owner] + 1];
  for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<Extent>& byPlace = scratch_.kept;
  byPlace.resize(extents_.size());
  for (const Extent& e : extents_) byPlace[starts[place[e.owner]]++] = e;
  extents_.swap(byPlace);
  const auto dataThenCluster = [&](const Extent& a, const Extent& b) {
    if (isData(a) != isData(b)) return isData(a);
    return a.lcn < b.lcn;
  };
  for (size_t from = 0; from < extents_.size();) {
    size_t to = from + 1;
    while (to < extents_.size() && place[extents_[to].owner] == place[extents_[from].owner]) ++to;
    const auto first = extents_.begin() + static_cast<ptrdiff_t>(from);
    const auto last = extents_.begin() + static_cast<ptrdiff_t>(to);
    if (!std::is_sorted(first, last, dataThenCluster)) std::sort(first, last, dataThenCluster);
    from = to;
  }
  // Each file in turn takes the stretches under it that fewer than two
  // files have taken before it: the two that rank first there. A stretch two
  // files hold is stepped over at once from then on (it points past itself).
  const auto stretches = static_cast<uint32_t>(bounds.size() - 1);
  std::vector<uint32_t>& open = scratch_.open;
  open.resize(stretches + 1);
  for (uint32_t i = 0; i <= stretches; ++i) open[i] = i;
  auto firstOpen = [&](uint32_t i) {
    uint32_t root = i;
    while (open[root] != root) root = open[root];
    while (open[i] != root) i = std::exchange(open[i], root);
    return root;
  };
  std::vector<OwnerId>& first = scratch_.first;
  std::vector<OwnerId>& second = scratch_.second;
  first.assign(stretches, kNone);
  second.assign(stretches, kNone);
  std::vector<uint32_t>& taken = scratch_.taken;  // by the file at hand: closed once it is done
  std::vector<Extent>& kept = scratch_.kept;
  kept.clear();
  auto keep = [&](OwnerId owner, bool data, uint32_t stretch) {
    const uint64_t at = bounds[stretch], clusters = bounds[stretch + 1] - at;
    if (!kept.empty()) {
      Extent& last = kept.back();
      if (last.owner == owner && isData(last) == data && last.lcn + clustersOf(last) == at &&
          clustersOf(last) + clusters <= kMaxExtentClusters) {
        last.clustersAndData += static_cast<uint32_t>(clusters);
        return;
      }
    }
    kept.push_back({at, static_cast<uint32_t>(clusters) | (data ? kDataBit : 0), owner});
  };
  // The clusters of [from, to) that one file's owner holds, as one piece.
  auto take = [&](uint32_t file, OwnerId owner, bool data, uint32_t from, uint32_t to) {
    for (uint32_t s = from; s < to;) {
      const uint32_t t = firstOpen(s);
      // Two files before it hold [s, t): its data there is lost to them
      // whatever comes later, and the first of them is its holder.
      if (t > s && data) {
        OwnerId& holder = droppedHolder_[owner];
        if (holder == kNone || RanksBefore(first[s], holder)) holder = first[s];
      }
      if (t >= to) return;
      if (first[t] == kNone) {
        first[t] = owner;
      } else if (fileOf_[first[t]] != file && (second[t] == kNone || fileOf_[second[t]] != file)) {
        second[t] = owner;
        taken.push_back(t);
      }
      keep(owner, data, t);
      s = t + 1;
    }
  };
  for (size_t i = 0; i < extents_.size();) {
    const uint32_t file = fileOf_[extents_[i].owner];
    const uint32_t placed = place[extents_[i].owner];
    taken.clear();
    size_t j = i;
    while (j < extents_.size() && place[extents_[j].owner] == placed) {
      // Its extents of one kind, overlapping or touching ones as one.
      const OwnerId owner = extents_[j].owner;
      const bool data = isData(extents_[j]);
      uint64_t from = extents_[j].lcn, to = from + clustersOf(extents_[j]);
      for (++j; j < extents_.size() && place[extents_[j].owner] == placed &&
                isData(extents_[j]) == data && extents_[j].lcn <= to;
           ++j)
        to = std::max(to, extents_[j].lcn + clustersOf(extents_[j]));
      take(file, owner, data, stretchAt(from), stretchAt(to));
    }
    for (const uint32_t t : taken) open[t] = t + 1;
    i = j;
  }
  for (const OwnerId owner : owners) place[owner] = UINT32_MAX;
  // Into the index's own storage, which keeps its size for what comes next.
  extents_.assign(kept.begin(), kept.end());
}

void ClusterOwners::Canonicalize() {
  canonical_.resize(records_.size());
  for (OwnerId i = 0; i < records_.size(); ++i) {
    canonical_[i] = i;
    if (fileOf_[i] == records_[i].record) continue;
    // A base the walk never reached (it stopped first): the extension stays
    // an owner of its own, ranked as its file.
    const auto base = bases_.find(fileOf_[i]);
    if (base != bases_.end()) canonical_[i] = base->second;
  }
  for (Extent& e : extents_) e.owner = canonical_[e.owner];
}

void ClusterOwners::Resolve(const MarkedInUse& marked, bool nameHolders) {
  // What the walk added since its last compaction may be stacked as deep.
  if (extents_.size() >= compactAt_ / 2) Compact();
  Canonicalize();
  tallies_.assign(records_.size(), {});
  for (OwnerId i = 0; i < records_.size(); ++i)
    tallies_[canonical_[i]].clusters += mapLost_[i] + dataClusters_[i];
  wanted_.clear();
  segments_.clear();
  Sweep(marked);
  nextUnheld_.resize(wanted_.size() + 1);
  for (uint32_t i = 0; i < nextUnheld_.size(); ++i) nextUnheld_[i] = i;
  unheld_ = wanted_.size();
  if (nameHolders) NameHolders();
}

void ClusterOwners::NameHolders() {
  FindHolders();
  segments_ = {};
}

uint32_t ClusterOwners::FirstUnheld(uint32_t i) {
  uint32_t root = i;
  while (nextUnheld_[root] != root) root = nextUnheld_[root];
  while (nextUnheld_[i] != root) i = std::exchange(nextUnheld_[i], root);
  return root;
}

bool ClusterOwners::AddIfHolding(uint32_t number, const CheckedRecord& record) {
  OwnerId owner = kNone;
  AttributeWalker walker(record);
  for (auto attribute = walker.Next(); !attribute.empty() && unheld_ > 0;
       attribute = walker.Next()) {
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
      // The wanted stretches are disjoint and in cluster order: each one the
      // run reaches that has no holder yet gets this record, as much of it
      // as the run covers. Those with a holder are stepped over at once.
      const auto from = static_cast<uint32_t>(
          std::upper_bound(wanted_.begin(), wanted_.end(), lcn,
                           [](uint64_t at, const Wanted& w) { return at < w.lcn + w.clusters; }) -
          wanted_.begin());
      for (uint32_t w = FirstUnheld(from); w < wanted_.size() && wanted_[w].lcn < end;
           w = FirstUnheld(w + 1)) {
        nextUnheld_[w] = w + 1;
        --unheld_;
        if (owner == kNone) owner = AddRecord(OwnerRecord::Of(number, record));
        const uint64_t first = std::max(lcn, wanted_[w].lcn);
        AddExtent(owner, first, std::min(end, wanted_[w].lcn + wanted_[w].clusters) - first, false);
      }
    }
  }
  return unheld_ == 0;
}

void ClusterOwners::Sweep(const MarkedInUse& marked) {
  std::sort(extents_.begin(), extents_.end(),
            [](const Extent& a, const Extent& b) { return a.lcn < b.lcn; });
  RankOwners();
  auto activeOf = [&](uint32_t index) {
    const Extent& e = extents_[index];
    return Active{ranked_[e.owner].first,
                  ranked_[e.owner].second,
                  fileOf_[e.owner],
                  (e.clustersAndData & kDataBit) != 0,
                  e.owner,
                  index};
  };
  // The first entry of any file after a's.
  auto afterFile = [](const Active& a) {
    return Active{a.rank, a.key, a.file, false, kNone, UINT32_MAX};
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
      const Active* other = active.After(afterFile(top));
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
        tallies_[top.owner].intact += s.clusters - inUse;
        // Some file in use holds these: which one, only a look at the
        // records in use can say.
        if (inUse > 0) wanted_.push_back({at, s.clusters});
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
    return t.intact < t.clusters && !t.holderInUse;
  };
  // The holders a compaction remembered, by the file that lost the clusters.
  std::vector<OwnerId> dropped(records_.size(), kNone);
  for (OwnerId i = 0; i < records_.size(); ++i) {
    if (droppedHolder_[i] == kNone) continue;
    const OwnerId file = canonical_[i], holder = canonical_[droppedHolder_[i]];
    if (holder == file || HolderRecord(holder) == Recoverability::kNoHolder) continue;
    if (dropped[file] == kNone || RanksBefore(holder, dropped[file])) dropped[file] = holder;
  }
  for (OwnerId file = 0; file < records_.size(); ++file) {
    if (dropped[file] == kNone || !needsHolder(file) || ClassOf(dropped[file]) != kInUse) continue;
    tallies_[file].holder = HolderRecord(dropped[file]);
    tallies_[file].holderInUse = true;
  }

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
    if (first[owner] == first[owner + 1] && (dropped[owner] == kNone || !needsHolder(owner)))
      continue;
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
    if (dropped[owner] != kNone) consider(dropped[owner]);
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

Recoverability ClusterOwners::Of(OwnerId owner) const {
  Recoverability r;
  if (owner >= tallies_.size()) return r;
  const Tally& t = tallies_[canonical_[owner]];
  r.clusters = t.clusters;
  r.lostClusters = t.clusters - std::min(t.intact, t.clusters);
  if (r.lostClusters > 0) {
    r.holder = t.holder;
    r.holderInUse = t.holderInUse;
  }
  return r;
}

}  // namespace tovrin

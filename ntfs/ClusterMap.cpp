/*
 * Builds an attribute's VCN-to-cluster map from decoded runs. Append cuts runs at the VCN limit
 * and sorts clusters into Sparse, Stored or Lost (past the volume). AddStored also loses clusters
 * already held, using the ranges Take records, and Add merges each piece into the last extent or
 * drops it at the cap. Lookup answers by binary search.
 */
#include "ntfs/ClusterMap.h"

#include <algorithm>
#include <iterator>

namespace tovrin {

bool ClusterMap::Append(uint64_t firstVcn, std::span<const DataRun> runs) {
  // A piece may begin past the current end, and the gap stays Unmapped. One that begins earlier is
  // refused.
  if (firstVcn < end_) return false;
  uint64_t vcn = firstVcn;
  for (const DataRun& run : runs) {
    if (vcn >= vcnLimit_) break;
    // With vcnLimit_ 10, vcn 8 and a 5-cluster run, only 2 clusters are mapped, and the next run
    // breaks the loop.
    const uint64_t n = std::min(run.clusterCount, vcnLimit_ - vcn);
    if (n == 0) continue;
    if (run.sparse) {
      Add(vcn, n, ClusterState::Sparse);
    } else {
      const auto lcn = static_cast<uint64_t>(run.firstCluster);
      // With 100 volume clusters, a 5-cluster run at LCN 98 gives 2 Stored and 3 Lost clusters. An
      // LCN of 100 or more is all Lost.
      const uint64_t inside = lcn >= volumeClusters_ ? 0 : std::min(n, volumeClusters_ - lcn);
      if (inside > 0) AddStored(vcn, inside, lcn);
      if (inside < n) Add(vcn + inside, n - inside, ClusterState::Lost);
    }
    vcn += n;
  }
  // Only VCNs a run covers move the end: a piece beginning past the limit
  // maps nothing, however far its first VCN lies.
  if (vcn > firstVcn) end_ = std::max(end_, vcn);
  return true;
}

ClusterExtent ClusterMap::Lookup(uint64_t vcn) const {
  auto next = std::upper_bound(extents_.begin(), extents_.end(), vcn,
                               [](uint64_t v, const ClusterExtent& e) { return v < e.vcn; });
  if (next != extents_.begin()) {
    const ClusterExtent& e = *std::prev(next);
    if (vcn - e.vcn < e.clusters) {
      ClusterExtent cut = e;
      cut.vcn = vcn;
      cut.clusters = e.clusters - (vcn - e.vcn);
      if (e.state == ClusterState::Stored) cut.lcn = e.lcn + (vcn - e.vcn);
      return cut;
    }
  }
  ClusterExtent gap;
  gap.vcn = vcn;
  // The gap reaches the next extent, or toward kNoLimit after the last one. The max keeps it at
  // least one cluster even when vcn is kNoLimit.
  gap.clusters = std::max<uint64_t>(1, next == extents_.end() ? kNoLimit - vcn : next->vcn - vcn);
  return gap;
}

void ClusterMap::Add(uint64_t vcn, uint64_t clusters, ClusterState state, uint64_t lcn) {
  counts_[static_cast<size_t>(state)] += clusters;
  if (!extents_.empty()) {
    ClusterExtent& last = extents_.back();
    // Stored extents merge only when their LCNs also continue, so a merged extent still maps at
    // lcn plus the offset.
    if (last.state == state && last.vcn + last.clusters == vcn &&
        (state != ClusterState::Stored || last.lcn + last.clusters == lcn)) {
      last.clusters += clusters;
      return;
    }
  }
  // At the cap the clusters come back out of the count, so Clusters() counts only what the extents
  // hold.
  if (extents_.size() == kMaxExtents) {
    full_ = true;
    counts_[static_cast<size_t>(state)] -= clusters;
    return;
  }
  extents_.push_back({vcn, clusters, state == ClusterState::Stored ? lcn : 0, state});
}

void ClusterMap::AddStored(uint64_t vcn, uint64_t clusters, uint64_t lcn) {
  // lcn + clusters lies inside the volume, so nothing here overflows.
  const uint64_t end = lcn + clusters;
  uint64_t at = lcn;
  while (at < end) {
    auto next = taken_.upper_bound(at);
    if (next != taken_.begin()) {
      const auto held = std::prev(next);
      if (held->second > at) {
        const uint64_t lostEnd = std::min(held->second, end);
        Add(vcn + (at - lcn), lostEnd - at, ClusterState::Lost);
        at = lostEnd;
        continue;
      }
    }
    const uint64_t freeEnd = next == taken_.end() ? end : std::min(next->first, end);
    Add(vcn + (at - lcn), freeEnd - at, ClusterState::Stored, at);
    Take(at, freeEnd);
    at = freeEnd;
  }
}

void ClusterMap::Take(uint64_t first, uint64_t end) {
  // Merged with the ranges it touches, so a file in few pieces keeps few.
  auto next = taken_.lower_bound(first);
  // A taken range that ends exactly at first is folded in here, and one that begins at end is
  // folded in below.
  if (next != taken_.begin() && std::prev(next)->second == first) {
    --next;
    first = next->first;
    next = taken_.erase(next);
  }
  if (next != taken_.end() && next->first == end) {
    end = next->second;
    taken_.erase(next);
  }
  taken_[first] = end;
}

}  // namespace tovrin

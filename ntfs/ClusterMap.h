#pragma once

// Where an attribute's clusters lie: its run list, in one piece or in several
// (an attribute list spreads a large one over extension records), as extents
// in VCN order, checked against the volume. The MFT's own map, a restored
// file's content and an attribute list's value all look their clusters up
// here.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <vector>

#include "ntfs/DataRuns.h"

namespace tovrin {

enum class ClusterState : uint8_t {
  Stored,    // on the volume, at lcn
  Sparse,    // not stored: the attribute itself says it reads as zeros
  Lost,      // the runs put it past the volume's last cluster, or on a cluster
             // that an earlier VCN of the same attribute holds already
  Unmapped,  // no run covers it
};

struct ClusterExtent {
  uint64_t vcn = 0;
  uint64_t clusters = 0;
  uint64_t lcn = 0;  // the volume cluster of the first VCN; Stored only
  ClusterState state = ClusterState::Unmapped;
};

class ClusterMap {
 public:
  static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
  // Far more than the most fragmented file NTFS can hold; a run list asking
  // for more is damage, and its clusters past the cap stay unmapped.
  static constexpr size_t kMaxExtents = size_t{1} << 22;

  // volumeClusters: the clusters the volume holds. vcnLimit: the clusters
  // the attribute can have (its allocated size); runs reaching past it are
  // cut there, so a damaged run list cannot make the map larger than that.
  explicit ClusterMap(uint64_t volumeClusters, uint64_t vcnLimit = kNoLimit)
      : volumeClusters_(volumeClusters), vcnLimit_(vcnLimit) {}

  // Appends one piece's runs from its first VCN on. Pieces come in VCN order:
  // one that begins before EndVcn() would map a VCN twice and is refused
  // (false, nothing appended). A gap before a piece stays unmapped.
  bool Append(uint64_t firstVcn, std::span<const DataRun> runs);

  // The extent holding vcn, cut to begin at it (clusters >= 1); between and
  // after the extents an Unmapped stretch up to the next extent.
  ClusterExtent Lookup(uint64_t vcn) const;

  // Stored, Sparse and Lost extents in VCN order, neighbours merged.
  std::span<const ClusterExtent> Extents() const { return extents_; }
  // One past the last VCN a run covers.
  uint64_t EndVcn() const { return end_; }
  uint64_t VcnLimit() const { return vcnLimit_; }
  // Clusters the runs gave that state (Unmapped: none are counted).
  uint64_t Clusters(ClusterState state) const { return counts_[static_cast<size_t>(state)]; }
  // The extent cap was reached: some runs were left unmapped.
  bool Full() const { return full_; }

 private:
  void Add(uint64_t vcn, uint64_t clusters, ClusterState state, uint64_t lcn = 0);
  // Stored clusters, except those the map holds already: those are lost.
  void AddStored(uint64_t vcn, uint64_t clusters, uint64_t lcn);
  void Take(uint64_t first, uint64_t end);

  std::vector<ClusterExtent> extents_;
  // Volume clusters stored so far, as [first, end) ranges by first.
  std::map<uint64_t, uint64_t> taken_;
  uint64_t volumeClusters_;
  uint64_t vcnLimit_;
  uint64_t end_ = 0;
  uint64_t counts_[3] = {};
  bool full_ = false;
};

}  // namespace tovrin

// One run list: the decoder, then the cluster map the MFT map, a restore and
// an attribute list build from its runs, on a small volume and on one of
// every size, with and without an allocated size that cuts the runs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "ntfs/uNTFS.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tovrin;

uint64_t TotalClusters(std::span<const DataRun> runs) {
  uint64_t total = 0;
  for (const DataRun& run : runs) total += run.clusterCount;
  return total;
}

// What the map promises whatever the runs: extents in VCN order without
// overlap, stored ones inside the volume and on clusters no other stored
// extent holds, counts that add up, and lookups that agree with the extents.
void CheckMap(const ClusterMap& map, uint64_t volumeClusters) {
  const auto extents = map.Extents();
  uint64_t counts[3] = {};
  uint64_t end = 0;
  std::vector<std::pair<uint64_t, uint64_t>> stored;
  for (const ClusterExtent& e : extents) {
    FUZZ_CHECK(e.clusters >= 1);
    FUZZ_CHECK(e.vcn >= end);
    FUZZ_CHECK(e.state != ClusterState::Unmapped);
    end = e.vcn + e.clusters;
    FUZZ_CHECK(end <= map.EndVcn());
    counts[static_cast<size_t>(e.state)] += e.clusters;
    if (e.state == ClusterState::Stored) {
      FUZZ_CHECK(e.lcn < volumeClusters && e.clusters <= volumeClusters - e.lcn);
      stored.emplace_back(e.lcn, e.lcn + e.clusters);
    }
    const ClusterExtent first = map.Lookup(e.vcn);
    FUZZ_CHECK(first.state == e.state && first.clusters == e.clusters && first.lcn == e.lcn);
    const ClusterExtent last = map.Lookup(end - 1);
    FUZZ_CHECK(last.state == e.state && last.clusters == 1);
    FUZZ_CHECK(e.state != ClusterState::Stored || last.lcn == e.lcn + e.clusters - 1);
  }
  for (const ClusterState s : {ClusterState::Stored, ClusterState::Sparse, ClusterState::Lost})
    FUZZ_CHECK(map.Clusters(s) == counts[static_cast<size_t>(s)]);
  std::sort(stored.begin(), stored.end());
  for (size_t i = 1; i < stored.size(); ++i) FUZZ_CHECK(stored[i - 1].second <= stored[i].first);
  const ClusterExtent after = map.Lookup(map.EndVcn());
  FUZZ_CHECK(after.state == ClusterState::Unmapped || map.Full());
  FUZZ_CHECK(after.clusters >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<DataRun> runs;
  // Runs decoded before a fault are kept and used as they are.
  DecodeDataRuns(std::span<const uint8_t>(data, size), runs);
  FUZZ_CHECK(runs.size() <= size / 2 + 1);
  FUZZ_CHECK(TotalClusters(runs) <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  for (const DataRun& run : runs) FUZZ_CHECK(run.sparse || run.firstCluster >= 0);

  const uint64_t total = TotalClusters(runs);
  // A 16 MiB volume of 4 KiB clusters, and every cluster a byte offset reaches.
  for (const uint64_t volumeClusters : {uint64_t{4096}, kMaxVolumeOffset / 512}) {
    for (const uint64_t vcnLimit : {ClusterMap::kNoLimit, uint64_t{100}}) {
      ClusterMap map(volumeClusters, vcnLimit);
      FUZZ_CHECK(map.Append(0, runs));
      FUZZ_CHECK(map.EndVcn() == std::min(total, vcnLimit));
      CheckMap(map, volumeClusters);
      // A piece past the allocated size maps nothing, wherever it begins.
      if (vcnLimit != ClusterMap::kNoLimit) {
        const uint64_t end = map.EndVcn();
        FUZZ_CHECK(map.Append(vcnLimit + (uint64_t{1} << 40), runs) && map.EndVcn() == end);
      }
      // A piece that begins inside the map is refused; the same runs again
      // right after it store nothing more: every cluster they name is held.
      if (map.EndVcn() > 0) FUZZ_CHECK(!map.Append(map.EndVcn() - 1, runs));
      const uint64_t storedBefore = map.Clusters(ClusterState::Stored);
      FUZZ_CHECK(map.Append(map.EndVcn(), runs));
      if (!map.Full()) {
        FUZZ_CHECK(map.Clusters(ClusterState::Stored) == storedBefore);
        CheckMap(map, volumeClusters);
      }
    }
  }
  return 0;
}

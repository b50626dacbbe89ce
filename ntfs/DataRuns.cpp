/*
 * Decodes an NTFS non-resident attribute's run list into DataRun entries, each a cluster count
 * with a first cluster or a sparse mark.
 */
#include "ntfs/DataRuns.h"

#include <limits>

#include "ntfs/Attribute.h"
#include "ntfs/ByteReader.h"

namespace tovrin {

// Each entry is a header byte whose low nibble gives the length field's width and high nibble the
// offset field's; the offset is a change from the previous run's cluster. A zero header or the
// span's end returns true; oversized widths, a cut-off entry, overflow or a negative cluster
// return false.
bool DecodeDataRuns(std::span<const uint8_t> runList, std::vector<DataRun>& runs) {
  runs.clear();
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  int64_t cluster = 0;          // the running cluster number
  uint64_t mappedClusters = 0;  // VCNs covered so far
  size_t p = 0;
  while (p < runList.size()) {
    const uint8_t header = runList[p];
    if (header == 0) return true;
    const size_t lengthWidth = header & 0x0F;
    const size_t offsetWidth = header >> 4;
    if (lengthWidth > 8 || offsetWidth > 8) return false;
    if (!FitsIn(runList.size(), p + 1, lengthWidth + offsetWidth)) return false;

    DataRun run;
    run.clusterCount = LittleEndianUnsigned(runList, p + 1, lengthWidth);
    if (run.clusterCount > kMax - mappedClusters) return false;
    mappedClusters += run.clusterCount;

    const uint64_t raw = LittleEndianUnsigned(runList, p + 1 + lengthWidth, offsetWidth);
    int64_t delta;
    if (p == 0) {
      // The first run's offset is the starting cluster itself, unsigned.
      if (raw > kMax) return false;
      delta = static_cast<int64_t>(raw);
    } else if (offsetWidth > 0 && offsetWidth < 8 && (raw >> (8 * offsetWidth - 1)) != 0) {
      delta = static_cast<int64_t>(raw) - (int64_t{1} << (8 * offsetWidth));
    } else {
      delta = static_cast<int64_t>(raw);  // eight bytes: already two's complement
    }

    // A zero offset marks a sparse run and leaves the running cluster unchanged.
    if (delta == 0) {
      run.sparse = true;
    } else {
      if (__builtin_add_overflow(cluster, delta, &cluster) || cluster < 0) return false;
      run.firstCluster = cluster;
    }
    runs.push_back(run);
    p += 1 + lengthWidth + offsetWidth;
  }
  return true;
}

bool DecodeAttributeRuns(std::span<const uint8_t> attribute, std::vector<DataRun>& runs) {
  runs.clear();
  if (!IsNonResident(attribute)) return false;
  const auto runsOffset = ReadU16(attribute, attribute_field::kRunsOffset);
  if (!runsOffset || *runsOffset > attribute.size()) return false;
  return DecodeDataRuns(attribute.subspan(*runsOffset), runs);
}

}  // namespace tovrin

#pragma once

// Data run lists: where a non-resident attribute's clusters lie.

#include <cstdint>
#include <span>
#include <vector>

namespace tovrin {

struct DataRun {
  uint64_t clusterCount = 0;
  int64_t firstCluster = 0;  // volume cluster number; meaningless when sparse
  bool sparse = false;       // offset 0: not stored, reads as zeros
};

// Decodes a run list (the bytes from RunsOffset to the attribute's end).
// Signed offsets after the first run. False when a field is wider than 8
// bytes, a field reaches past the bytes, the running cluster number
// overflows or goes negative, or the runs map more than 2^63 - 1 clusters;
// runs decoded before the fault are kept in runs.
// A list that ends without a 0 header byte ends at the end of the bytes.
bool DecodeDataRuns(std::span<const uint8_t> runList, std::vector<DataRun>& runs);

// The run list of a non-resident attribute (copy as given by FindAttribute):
// decodes from RunsOffset; false when the attribute is resident or malformed.
bool DecodeAttributeRuns(std::span<const uint8_t> attribute, std::vector<DataRun>& runs);

}  // namespace tovrin

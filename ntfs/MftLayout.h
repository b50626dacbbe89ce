#pragma once

// Where the MFT's own records lie: record 0's $DATA run list, continued
// through its attribute list in extension records when it has one.

#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/DataRuns.h"
#include "ntfs/DynamicCharArray.h"
#include "ntfs/Geometry.h"
#include "ntfs/Volume.h"

namespace tovrin {

// Where each MFT record lies on the volume: record 0's $DATA run list, and
// where an attribute list in record 0 continues it in extension records,
// those runs too, in VCN order.
class MftLayout {
 public:
  // Reads record 0 at mftOffset. False with a one-line reason in error when
  // record 0 cannot be read, fails its fixup, or has no usable $DATA. A piece
  // of the run list whose extension record cannot be read leaves its
  // clusters unmapped; the rest of the layout stands.
  bool Load(VolumeHandle volume, const TDISK_INFORMATION& geometry, int64_t mftOffset,
            std::string* error);
  // Record 0's own $DATA attribute (copy): AttributeFlags, FirstVcn, LastVcn.
  const TDynamicCharArray& Record0Data() const;
  // Clusters the whole run list maps: last VCN of all $DATA pieces - first + 1,
  // capped at the clusters the runs actually cover (a damaged LastVcn cannot
  // make a walk run on through unmapped records).
  int64_t DataSpanClusters() const;
  // Byte offset of record i on the volume; -1 when the record is not mapped
  // (beyond the runs, in a sparse run) or is split across two extents.
  int64_t RecordOffset(uint64_t record) const;
  // How many records from `record` on lie back to back on the volume (>= 1
  // when RecordOffset(record) >= 0, else 0): the walk reads them in one go.
  uint64_t ContiguousRecords(uint64_t record) const;
  const TDISK_INFORMATION& Geometry() const;

 private:
  // Runs merged where they continue one another on the volume.
  struct Extent {
    uint64_t firstVcn = 0;
    uint64_t clusters = 0;
    int64_t firstCluster = 0;
    bool sparse = false;
  };
  // The extent holding the record's first byte, and that byte's VCN offset.
  const Extent* ExtentOf(uint64_t record, uint64_t* byteInData) const;
  void AppendPiece(int64_t firstVcn, const std::vector<DataRun>& runs);
  uint64_t MappedClusters() const;

  std::vector<Extent> extents_;
  TDynamicCharArray record0Data_;
  TDISK_INFORMATION geometry_{};
  int64_t dataSpan_ = 0;
};

// Reads record `record` through the layout into buffer (sized to the record)
// and repairs it; false when it is unmapped, the read comes back short or the
// fixup fails.
bool ReadMftRecord(VolumeHandle volume, const MftLayout& layout, uint64_t record,
                   std::vector<uint8_t>& buffer);

}  // namespace tovrin

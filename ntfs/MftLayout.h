#pragma once

// Where the MFT's own records lie: record 0's $DATA run list, continued
// through its attribute list in extension records when it has one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/ClusterMap.h"
#include "ntfs/DynamicCharArray.h"
#include "ntfs/Geometry.h"
#include "ntfs/Volume.h"

namespace tovrin {

// Why record 0 gave no map of the MFT.
enum class MftLoadError {
  None,
  BadGeometry,  // the record or cluster size is impossible
  Unreadable,   // record 0 cannot be read
  Damaged,      // no FILE signature, a torn stride, or a header that does not hold together
  NoData,       // no usable $DATA: none, resident, not from VCN 0, or a damaged run list
  OutOfMemory,
};
// One line in English, for diagnostics and tovrin-cli.
const char* MftLoadErrorText(MftLoadError error);

// Where each MFT record lies on the volume: record 0's $DATA run list, and
// where an attribute list in record 0 continues it in extension records,
// those runs too, in VCN order. Loaded once per scan or recovery.
class MftLayout {
 public:
  // An MFT in more pieces than this is damage: the rest is left unmapped.
  static constexpr size_t kMaxListedPieces = size_t{1} << 16;

  // Reads record 0 at mftOffset. volumeClusters: the clusters the volume
  // holds (VolumeClustersOf); runs past them map nothing. False, with why
  // in error, when record 0 cannot be read, fails its fixup or check, or has
  // no usable $DATA. A piece of the run list whose extension record cannot be
  // read leaves its clusters unmapped; the rest of the layout stands.
  // recordZeroOnly: only the runs record 0 holds itself, never its
  // attribute list: a bounded read, enough for the first records.
  bool Load(VolumeHandle volume, const TDISK_INFORMATION& geometry, int64_t mftOffset,
            uint64_t volumeClusters, MftLoadError* error, bool recordZeroOnly = false);
  // Record 0's own $DATA attribute (copy): AttributeFlags, FirstVcn, LastVcn.
  const TDynamicCharArray& Record0Data() const;
  // Clusters the whole run list maps: last VCN of all $DATA pieces - first + 1,
  // capped at the clusters the runs actually cover (a damaged LastVcn cannot
  // make a walk run on through unmapped records).
  int64_t DataSpanClusters() const;
  // Byte offset of record i on the volume; -1 when the record is not mapped
  // (beyond the runs, in a sparse run) or is split across two extents.
  int64_t RecordOffset(uint64_t record) const;
  // The record that begins at byte `offset` of the volume; nullopt when no
  // record the layout maps begins there.
  std::optional<uint64_t> RecordAt(int64_t offset) const;
  // How many records from `record` on lie back to back on the volume (>= 1
  // when RecordOffset(record) >= 0, else 0): the walk reads them in one go.
  uint64_t ContiguousRecords(uint64_t record) const;
  const TDISK_INFORMATION& Geometry() const;
  uint64_t VolumeClusters() const { return volumeClusters_; }

 private:
  // The stored extent holding the record's first byte, cut to begin at the
  // cluster of that byte, and the byte's offset in the MFT's data.
  bool ExtentOf(uint64_t record, ClusterExtent& extent, uint64_t& byteInData) const;

  ClusterMap map_{0};
  TDynamicCharArray record0Data_;
  TDISK_INFORMATION geometry_{};
  uint64_t volumeClusters_ = 0;
  int64_t dataSpan_ = 0;
};

// Appends to map the pieces of an unnamed non-resident $DATA that an
// attribute list value names in records other than `base`, in VCN order, each
// read through the layout. A piece that overlaps what the map holds, or whose
// record cannot be read, is passed over. Returns the highest LastVcn of the
// pieces appended, -1 when none was.
int64_t AppendListedDataPieces(VolumeHandle volume, const MftLayout& layout,
                               std::span<const uint8_t> listValue, uint64_t base, ClusterMap& map);

// Reads record `record` through the layout into buffer (sized to the record)
// and repairs it; false when it is unmapped, the read comes back short or the
// fixup fails.
bool ReadMftRecord(VolumeHandle volume, const MftLayout& layout, uint64_t record,
                   std::vector<uint8_t>& buffer);

}  // namespace tovrin

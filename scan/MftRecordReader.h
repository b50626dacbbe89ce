#pragma once

// Hands out the MFT's records one after another, each from where the MFT's
// own run list puts it, reading the records that lie back to back on the
// volume in one large read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/uNTFS.h"

namespace tovrin {

class MftRecordReader {
 public:
  MftRecordReader(VolumeHandle volume, const MftLayout& layout, uint32_t recordBytes,
                  uint64_t recordCount, size_t chunkBytes);

  // The bytes of record i as they lie on the volume (the caller may repair
  // them in place) and in offset its byte offset there. Empty when the
  // record is not mapped, or its read failed or came back short: a chunk
  // that does not come back whole is read again record by record, so a bad
  // sector costs only the records in it.
  std::span<uint8_t> Record(uint64_t i, int64_t& offset);

 private:
  VolumeHandle volume_;
  const MftLayout& layout_;
  uint32_t recordBytes_;
  uint64_t recordCount_;
  uint64_t chunkRecordsMax_;
  std::vector<uint8_t> chunk_;
  uint64_t chunkFirst_ = 0;
  uint64_t chunkRecords_ = 0;  // records the chunk holds from chunkFirst_
  uint64_t chunkWhole_ = 0;    // of those, the ones the large read brought in whole
  int64_t chunkOffset_ = 0;
};

}  // namespace tovrin

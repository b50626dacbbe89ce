#include "scan/MftRecordReader.h"

#include <algorithm>

namespace tovrin {

MftRecordReader::MftRecordReader(VolumeHandle volume, const MftLayout& layout, uint32_t recordBytes,
                                 uint64_t recordCount, size_t chunkBytes)
    : volume_(volume),
      layout_(layout),
      recordBytes_(recordBytes),
      recordCount_(recordCount),
      chunkRecordsMax_(std::max<uint64_t>(1, chunkBytes / std::max<uint32_t>(1, recordBytes))) {}

std::span<uint8_t> MftRecordReader::Record(uint64_t i, int64_t& offset) {
  offset = -1;
  if (recordBytes_ == 0 || i >= recordCount_) return {};
  if (i < chunkFirst_ || i >= chunkFirst_ + chunkRecords_) {
    const int64_t start = layout_.RecordOffset(i);
    if (start < 0) return {};
    const uint64_t n = std::min(
        {std::max<uint64_t>(1, layout_.ContiguousRecords(i)), chunkRecordsMax_, recordCount_ - i});
    const size_t bytes = static_cast<size_t>(n) * recordBytes_;
    if (chunk_.size() < bytes) chunk_.resize(bytes);
    const int64_t got = ReadVolumeAt(volume_, start, chunk_.data(), static_cast<int64_t>(bytes));
    chunkFirst_ = i;
    chunkRecords_ = n;
    chunkWhole_ = got > 0 ? static_cast<uint64_t>(got) / recordBytes_ : 0;
    chunkOffset_ = start;
  }
  const uint64_t slot = i - chunkFirst_;
  offset = chunkOffset_ + static_cast<int64_t>(slot * recordBytes_);
  const std::span<uint8_t> record(chunk_.data() + slot * recordBytes_, recordBytes_);
  if (slot >= chunkWhole_) {
    // Past what the large read brought back: this record on its own.
    if (ReadVolumeAt(volume_, offset, record.data(), recordBytes_) != recordBytes_) return {};
  }
  return record;
}

}  // namespace tovrin

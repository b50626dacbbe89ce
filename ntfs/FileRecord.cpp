/*
 * Checks the FILE signature, undoes the update sequence in place and validates the record header
 * once. After that check, CheckedRecord's accessors read fixed header fields with no further
 * bounds checks. MftLayout calls FixupRecord before CheckedRecord::Of on every record it reads.
 */
#include "ntfs/FileRecord.h"

#include "ntfs/ByteReader.h"

namespace tovrin {

bool HasFileSignature(std::span<const uint8_t> record) {
  return record.size() >= 4 && record[0] == 'F' && record[1] == 'I' && record[2] == 'L' &&
         record[3] == 'E';
}

bool FixupRecord(TDynamicCharArray& record, const TDISK_INFORMATION& geometry) {
  return FixupRecord(record.Bytes(), geometry);
}

bool FixupRecord(std::span<uint8_t> record, const TDISK_INFORMATION& geometry) {
  if (!HasFileSignature(record)) return false;
  const size_t sector = geometry.BytesPerSector;
  // A sector must at least hold the two bytes the sequence number stands in.
  if (sector < 2) return false;
  const auto offset = ReadU16(record, record_field::kUpdateSequenceOffset);
  const auto count = ReadU16(record, record_field::kUpdateSequenceCount);
  if (!offset || !count) return false;
  const size_t u = *offset;
  const size_t n = *count;
  // A count of 0 or 1 names no stride entries, so there is nothing to undo and the record is
  // accepted as it is.
  if (n <= 1) return true;
  // The array holds n two-byte values: the sequence number, then one saved pair per stride. All of
  // it must lie inside the record.
  if (!FitsIn(record.size(), u, 2 * n)) return false;
  // One entry per 512 bytes is what NTFS writes on every sector size; a count
  // that does not match it is taken as one entry per sector.
  const bool perStride =
      record.size() % kUpdateSequenceStride == 0 && n - 1 == record.size() / kUpdateSequenceStride;
  // With a 1024-byte record, a count of 3 matches 1024 / 512 = 2 entries, so the stride is 512
  // even with 4096-byte sectors. With 512-byte sectors, a count of 2 falls back to the sector size
  // and restores only the first stride.
  const size_t stride = perStride ? kUpdateSequenceStride : sector;
  // Every stride end touched below must lie inside the record.
  if ((n - 1) > record.size() / stride) return false;

  const uint8_t low = record[u];
  const uint8_t high = record[u + 1];
  for (size_t i = 1; i < n; ++i) {
    const size_t e = i * stride;
    // The last two bytes of every stride must hold the sequence number. On a mismatch the record
    // is rejected, with earlier strides already restored.
    if (record[e - 2] != low || record[e - 1] != high) return false;
    record[e - 2] = record[u + 2 * i];
    record[e - 1] = record[u + 2 * i + 1];
  }
  return true;
}

std::optional<CheckedRecord> CheckedRecord::Of(std::span<const uint8_t> record) {
  if (!HasFileSignature(record)) return std::nullopt;
  const auto first = ReadU16(record, record_field::kFirstAttributeOffset);
  const auto used = ReadU32(record, record_field::kBytesInUse);
  const auto sequenceOffset = ReadU16(record, record_field::kUpdateSequenceOffset);
  const auto sequenceCount = ReadU16(record, record_field::kUpdateSequenceCount);
  if (!first || !used || !sequenceOffset || !sequenceCount) return std::nullopt;
  // Computed in size_t, so two u16 fields cannot overflow. The first attribute must not start
  // inside the update sequence array.
  const size_t sequenceEnd = size_t{*sequenceOffset} + 2 * size_t{*sequenceCount};
  if (*used > record.size() || *first % 8 != 0 || *first < record_field::kHeaderEnd ||
      *first < sequenceEnd || *first > *used)
    return std::nullopt;
  return CheckedRecord(record, *first, *used);
}

uint16_t CheckedRecord::Flags() const {
  // This read needs no check: Of proved the first attribute lies at or after byte 48 and inside
  // the record, so every header field fits.
  return static_cast<uint16_t>(LittleEndianUnsigned(bytes_, record_field::kRecordFlags, 2));
}

uint16_t CheckedRecord::SequenceNumber() const {
  return static_cast<uint16_t>(LittleEndianUnsigned(bytes_, record_field::kSequenceNumber, 2));
}

// Keeps only the low 48 bits of the base reference.
uint64_t CheckedRecord::BaseRecord() const { return ReferencedRecord(BaseReference()); }

uint64_t CheckedRecord::BaseReference() const {
  return LittleEndianUnsigned(bytes_, record_field::kBaseReference, 8);
}

}  // namespace tovrin

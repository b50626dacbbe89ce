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
  if (n <= 1) return true;
  if (!FitsIn(record.size(), u, 2 * n)) return false;
  if ((n - 1) > record.size() / sector) return false;

  const uint8_t low = record[u];
  const uint8_t high = record[u + 1];
  for (size_t i = 1; i < n; ++i) {
    const size_t e = i * sector;
    if (record[e - 2] != low || record[e - 1] != high) return false;
    record[e - 2] = record[u + 2 * i];
    record[e - 1] = record[u + 2 * i + 1];
  }
  return true;
}

}  // namespace tovrin

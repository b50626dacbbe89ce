#pragma once

// MFT file records: header layout, the update sequence fixup and the header
// check that every reader above relies on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ntfs/DynamicCharArray.h"
#include "ntfs/Geometry.h"

namespace tovrin {

namespace record_field {
inline constexpr size_t kSignature = 0;              // "FILE"
inline constexpr size_t kUpdateSequenceOffset = 4;   // u16
inline constexpr size_t kUpdateSequenceCount = 6;    // u16
inline constexpr size_t kSequenceNumber = 16;        // u16, bumped each time the record is reused
inline constexpr size_t kFirstAttributeOffset = 20;  // u16
inline constexpr size_t kRecordFlags = 22;           // u16
inline constexpr size_t kBytesInUse = 24;            // u32
inline constexpr size_t kBytesAllocated = 28;        // u32
inline constexpr size_t kBaseReference = 32;         // u64, low 48 bits: base record, 0 for one
inline constexpr size_t kRecordNumber = 44;          // u32
inline constexpr size_t kHeaderEnd = 48;  // the update sequence array starts here or later
}  // namespace record_field

namespace record_flag {
inline constexpr uint16_t kInUse = 0x0001;
inline constexpr uint16_t kDirectory = 0x0002;
}  // namespace record_flag

// A file reference: the record number in the low 48 bits, the record's
// sequence number in the high 16.
inline constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
inline constexpr uint64_t ReferencedRecord(uint64_t reference) {
  return reference & kRecordNumberMask;
}
inline constexpr uint16_t ReferencedSequence(uint64_t reference) {
  return static_cast<uint16_t>(reference >> 48);
}
// Whether a record whose sequence number is `current` is still the one a
// reference naming `referenced` meant. Freeing a record bumps its number
// (skipping 0), so a record no longer in use may carry the next one; a record
// in use must carry the same one.
inline constexpr bool ReferenceStillMatches(uint16_t referenced, uint16_t current, bool inUse) {
  if (current == referenced) return true;
  const uint16_t bumped = referenced == 0xFFFF ? 1 : static_cast<uint16_t>(referenced + 1);
  return !inUse && current == bumped;
}

// NTFS protects records in 512-byte strides whatever the sector size.
inline constexpr size_t kUpdateSequenceStride = 512;

// Bytes 0-3 are exactly "FILE".
bool HasFileSignature(std::span<const uint8_t> record);

// Checks the "FILE" signature and undoes the update sequence: one entry per
// 512 bytes (count = record size / 512 + 1), or, as older tools wrote them,
// one per sector (count up to record size / BytesPerSector + 1). False (and
// the record is discarded by callers) when the signature is wrong, a stride
// fails the test, the array or the strides it names do not fit, or
// BytesPerSector is 0.
bool FixupRecord(TDynamicCharArray& record, const TDISK_INFORMATION& geometry);
bool FixupRecord(std::span<uint8_t> record, const TDISK_INFORMATION& geometry);

// A repaired record whose header holds together, checked once so that the
// readers above need not check each field again: the bytes in use lie inside
// the record, and the first attribute is 8-byte aligned, after the header and
// the update sequence array, and inside the bytes in use.
class CheckedRecord {
 public:
  // nullopt when the bytes are not a FILE record or the header does not hold
  // together.
  static std::optional<CheckedRecord> Of(std::span<const uint8_t> record);

  // The whole record.
  std::span<const uint8_t> Bytes() const { return bytes_; }
  // From the first attribute to the end of the bytes in use.
  std::span<const uint8_t> Attributes() const { return bytes_.subspan(first_, used_ - first_); }
  uint16_t Flags() const;
  uint16_t SequenceNumber() const;
  // The record number in the base reference: 0 for a base record.
  uint64_t BaseRecord() const;
  // The whole base reference, sequence number included: not 0 for every
  // extension record, those of the MFT itself (base record 0) too.
  uint64_t BaseReference() const;

 private:
  CheckedRecord(std::span<const uint8_t> bytes, size_t first, size_t used)
      : bytes_(bytes), first_(first), used_(used) {}

  std::span<const uint8_t> bytes_;
  size_t first_;
  size_t used_;
};

}  // namespace tovrin

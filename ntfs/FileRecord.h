#pragma once

// MFT file records: header layout and the update sequence fixup.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ntfs/DynamicCharArray.h"
#include "ntfs/Geometry.h"

namespace tovrin {

namespace record_field {
inline constexpr size_t kSignature = 0;              // "FILE"
inline constexpr size_t kUpdateSequenceOffset = 4;   // u16
inline constexpr size_t kUpdateSequenceCount = 6;    // u16
inline constexpr size_t kFirstAttributeOffset = 20;  // u16
inline constexpr size_t kRecordFlags = 22;           // u16
inline constexpr size_t kBaseReference = 32;         // u64, low 48 bits: base record, 0 for one
inline constexpr size_t kRecordNumber = 44;          // u32
}  // namespace record_field

inline constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;

// Bytes 0-3 are exactly "FILE".
bool HasFileSignature(std::span<const uint8_t> record);

// Checks the "FILE" signature and undoes the update sequence of every sector.
// False (and the record is discarded by callers) when the signature is wrong,
// a sector fails the test, the array or the sectors it names do not fit, or
// BytesPerSector is 0.
bool FixupRecord(TDynamicCharArray& record, const TDISK_INFORMATION& geometry);
bool FixupRecord(std::span<uint8_t> record, const TDISK_INFORMATION& geometry);

}  // namespace tovrin

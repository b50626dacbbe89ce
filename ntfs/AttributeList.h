#pragma once

// $ATTRIBUTE_LIST: where a file's attributes lie when one record cannot hold
// them all, and the extension records that hold the rest.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/MftLayout.h"
#include "ntfs/Volume.h"

namespace tovrin {

// An attribute list entry names one attribute (or one piece of it) and the
// record that holds it.
namespace list_entry {
inline constexpr size_t kTypeCode = 0;           // u32
inline constexpr size_t kLength = 4;             // u16
inline constexpr size_t kNameLength = 6;         // u8
inline constexpr size_t kStartingVcn = 8;        // u64
inline constexpr size_t kSegmentReference = 16;  // u64, low 48 bits: record number
inline constexpr size_t kAttributeId = 24;       // u16
inline constexpr size_t kMinimumLength = 26;
}  // namespace list_entry

// Lists are a few KiB; anything larger is damage.
inline constexpr uint64_t kMaxAttributeListBytes = 1u << 20;

struct ListedAttribute {
  uint32_t type = 0;
  bool named = false;
  uint64_t firstVcn = 0;
  uint64_t record = 0;  // record number (low 48 bits of the reference)
  uint16_t id = 0;
};

// The entries in order, up to the first whose length is too small or runs
// past the value.
std::vector<ListedAttribute> ParseAttributeList(std::span<const uint8_t> value);

// The list's value: a resident one as it stands, a non-resident one read
// from its clusters. False when the runs are damaged, the size is negative
// or above kMaxAttributeListBytes, or a read comes back short.
bool ReadAttributeListValue(VolumeHandle volume, uint32_t clusterBytes,
                            std::span<const uint8_t> listAttribute, std::vector<uint8_t>& value);

// The unnamed attribute of the type with that attribute id (the list names
// attributes by type, id and first VCN); empty when there is none.
std::span<const uint8_t> FindAttributeById(std::span<const uint8_t> record, uint32_t type,
                                           uint16_t id);

// The record number in the record's base reference: 0 for a base record.
uint64_t BaseRecordOf(std::span<const uint8_t> record);

// A deleted record (flags 0) that still names `base` as its base record: only
// such an extension record still holds the deleted file's attributes.
bool IsDeletedExtensionOf(std::span<const uint8_t> record, uint64_t base);

// Finds a deleted base record's attributes that lie in its extension records.
// Reused from record to record, so the walk allocates only while it warms up.
class ExtensionAttributes {
 public:
  ExtensionAttributes(VolumeHandle volume, const MftLayout& layout, uint64_t recordCount);

  // Takes up the attribute list of base record `base` (repaired bytes);
  // false when it has none or the list cannot be read.
  bool Load(uint64_t base, std::span<const uint8_t> record);
  // The first listed attribute of the type that lies in an intact deleted
  // extension record of this base: unnamed, for $DATA the piece at VCN 0,
  // for file names not a DOS name alone. Copied into out; false when none.
  // Entries naming the base itself or records past the MFT are passed over,
  // and only a bounded number of extension records is read per lookup.
  bool Find(uint32_t type, bool skipDosNames, std::vector<uint8_t>& out);

 private:
  VolumeHandle volume_;
  const MftLayout& layout_;
  uint64_t recordCount_;
  uint64_t base_ = 0;
  std::vector<uint8_t> listValue_;
  std::vector<ListedAttribute> entries_;
  std::vector<uint8_t> extension_;
  uint64_t extensionNumber_ = 0;  // the record extension_ holds, 0 for none
  bool extensionValid_ = false;
};

}  // namespace tovrin

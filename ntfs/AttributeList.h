#pragma once

// $ATTRIBUTE_LIST: where a file's attributes lie when one record cannot hold
// them all, and the extension records that hold the rest.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/FileRecord.h"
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
// from its clusters (at most maxBytes of it, from its start). False when the
// runs are damaged, a cluster of the value is lost, the size is negative or
// above kMaxAttributeListBytes, or a read comes back short.
bool ReadAttributeListValue(VolumeHandle volume, uint32_t clusterBytes, uint64_t volumeClusters,
                            std::span<const uint8_t> listAttribute, std::vector<uint8_t>& value,
                            size_t maxBytes = kMaxAttributeListBytes);

// The unnamed attribute of the type with that attribute id (the list names
// attributes by type, id and first VCN); empty when there is none.
std::span<const uint8_t> FindAttributeById(std::span<const uint8_t> record, uint32_t type,
                                           uint16_t id);

// The record number in the record's base reference: 0 for a base record.
uint64_t BaseRecordOf(std::span<const uint8_t> record);

// A deleted record (flags 0) that still names `base` as its base record: only
// such an extension record still holds the deleted file's attributes.
bool IsDeletedExtensionOf(std::span<const uint8_t> record, uint64_t base);
// An extension record of `base` in the state the base is in: in use like a
// base in use, or deleted (IsDeletedExtensionOf) like a deleted one.
bool IsExtensionOf(std::span<const uint8_t> record, uint64_t base, bool baseInUse);

// Finds a base record's attributes that lie in its extension records (those
// in the same state as the base: in use, or deleted). The walk asks this for
// every deleted record with an attribute list, so the
// work per record is bounded whatever the lists claim: only the start of a
// list is read (the entries sought sort first), a list read once is kept for
// the records that name the same clusters, and only so many extension records
// are read per base record. Reused from record to record.
class ExtensionAttributes {
 public:
  // The bytes of a non-resident list read per record: the entries for the
  // standard information, the file names and the first $DATA piece come first.
  static constexpr size_t kListBytesRead = size_t{64} << 10;
  // Extension records read for one base record, over all its lookups.
  static constexpr int kMaxExtensionReads = 32;

  ExtensionAttributes(VolumeHandle volume, const MftLayout& layout, uint64_t recordCount);

  // Takes up the attribute list of base record `base`; false when it has
  // none or the list cannot be read.
  bool Load(uint64_t base, const CheckedRecord& record);
  // The first listed attribute of the type that lies in an intact extension
  // record of this base (IsExtensionOf): unnamed, for $DATA the piece at VCN 0,
  // for file names not a DOS name alone. Copied into out; false when none.
  // Entries naming the base itself or records past the MFT are passed over.
  bool Find(uint32_t type, bool skipDosNames, std::vector<uint8_t>& out);

 private:
  // A non-resident list read before, by where its value lies.
  struct CachedList {
    uint64_t firstCluster = 0;
    int64_t size = 0;
    std::vector<ListedAttribute> entries;
  };
  static constexpr size_t kCachedLists = 8;

  const std::vector<ListedAttribute>* ListOf(std::span<const uint8_t> listAttribute);

  VolumeHandle volume_;
  const MftLayout& layout_;
  uint64_t recordCount_;
  uint64_t base_ = 0;
  bool baseInUse_ = false;
  std::vector<uint8_t> listValue_;
  std::vector<ListedAttribute> residentEntries_;
  std::vector<CachedList> cache_;  // most recently used last
  const std::vector<ListedAttribute>* entries_ = nullptr;
  int readsLeft_ = 0;
  std::vector<uint8_t> extension_;
  uint64_t extensionNumber_ = 0;  // the record extension_ holds, 0 for none
  bool extensionValid_ = false;
};

}  // namespace tovrin

#pragma once

// Attributes inside a file record: header layout, the walk and FindAttribute.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ntfs/DynamicCharArray.h"
#include "ntfs/FileRecord.h"

namespace tovrin {

namespace attribute_field {
inline constexpr size_t kTypeCode = 0;             // u32
inline constexpr size_t kAttributeLength = 4;      // u32
inline constexpr size_t kNonResidentFlag = 8;      // u8
inline constexpr size_t kAttributeNameLength = 9;  // u8, UTF-16 units of the attribute's name
inline constexpr size_t kAttributeFlags = 12;      // u16, attribute_flag values
inline constexpr size_t kAttributeId = 14;         // u16, what attribute list entries name
inline constexpr size_t kValueLength = 16;         // u32, resident
inline constexpr size_t kValueOffset = 20;         // u16, resident
inline constexpr size_t kFirstVcn = 16;            // i64, non-resident
inline constexpr size_t kLastVcn = 24;             // i64, non-resident
inline constexpr size_t kRunsOffset = 32;          // u16, non-resident
inline constexpr size_t kCompressionUnit = 34;     // u8, non-resident: log2 of clusters per unit
inline constexpr size_t kRealSize = 48;            // i64, non-resident
inline constexpr size_t kInitializedSize = 56;     // i64, non-resident
inline constexpr size_t kCreationTime = 24;        // u64, standard information
inline constexpr size_t kModificationTime = 32;    // u64, standard information
inline constexpr size_t kMftChangeTime = 40;       // u64, standard information: record changed
inline constexpr size_t kAccessTime = 48;          // u64, standard information
inline constexpr size_t kParentReference = 24;     // u64, file name: directory reference
inline constexpr size_t kNameLength = 88;          // u8, file name
inline constexpr size_t kNameSpace = 89;           // u8, file name
inline constexpr size_t kName = 90;                // UTF-16LE, file name
}  // namespace attribute_field

namespace attribute_flag {
inline constexpr uint16_t kCompressionMask = 0x00FF;  // the compression method
inline constexpr uint16_t kLznt1 = 0x0001;            // compressed with LZNT1
inline constexpr uint16_t kEncrypted = 0x4000;
inline constexpr uint16_t kSparse = 0x8000;
}  // namespace attribute_flag

inline constexpr uint32_t kStandardInformation = 0x10;
inline constexpr uint32_t kAttributeList = 0x20;
inline constexpr uint32_t kFileName = 0x30;
inline constexpr uint32_t kVolumeName = 0x60;
inline constexpr uint32_t kData = 0x80;
inline constexpr uint32_t kEndOfAttributes = 0xFFFFFFFF;

// File name spaces: POSIX, Win32, DOS (8.3 short name), Win32 and DOS in one.
inline constexpr uint8_t kDosNameSpace = 2;

// Walks a record's attributes in order. Every step moves forward by an
// AttributeLength of at least a header's size, so a walk ends.
class AttributeWalker {
 public:
  // The attributes of a checked record, up to the end of its bytes in use.
  explicit AttributeWalker(const CheckedRecord& record) : area_(record.Attributes()) {}
  // A buffer that begins with "FILE" is checked as a record and walked as
  // above (nothing when the check fails); any other buffer (a value holding
  // attributes) from its first byte to its end.
  explicit AttributeWalker(std::span<const uint8_t> record);
  // The next attribute, cut at the end of the area; empty at the end marker,
  // at an AttributeLength too short for a header, or where a header lies
  // outside the area (the walk then stays ended).
  std::span<const uint8_t> Next();

 private:
  std::span<const uint8_t> area_;
  size_t position_ = 0;
  bool ended_ = false;
};

uint32_t TypeCodeOf(std::span<const uint8_t> attribute);
// The non-resident flag byte is there and is 1: the value lies in clusters.
bool IsNonResident(std::span<const uint8_t> attribute);
// An unnamed $DATA attribute whose value lies in clusters.
bool IsUnnamedNonResidentData(std::span<const uint8_t> attribute);

// The name space of a file name attribute lying inside record, read from the
// record (where it lies even when a damaged length cut the attribute short);
// empty when it lies outside.
std::optional<uint8_t> NameSpaceOf(std::span<const uint8_t> record,
                                   std::span<const uint8_t> attribute);
// POSIX, Win32, or Win32 and DOS in one: a name worth showing.
inline bool IsLongNameSpace(uint8_t nameSpace) {
  return nameSpace == 0 || nameSpace == 1 || nameSpace == 3;
}

// The first attribute of the wanted type (for file names with SkipDosNames,
// the first whose name space is not DOS-only), copied into result, cut at the
// end of the record; result empty when none, or when the walk meets a zero
// length, leaves the record, or a header field lies outside the buffer.
void FindAttribute(const TDynamicCharArray& record, uint32_t typeCode, bool SkipDosNames,
                   TDynamicCharArray& result);
// The same walk over a span; the found attribute as a sub-span of record.
std::span<const uint8_t> FindAttributeSpan(std::span<const uint8_t> record, uint32_t typeCode,
                                           bool SkipDosNames);
std::span<const uint8_t> FindAttributeSpan(const CheckedRecord& record, uint32_t typeCode,
                                           bool SkipDosNames);

// The value of a resident attribute: ValueLength bytes from ValueOffset, cut
// at the attribute's end; empty when the attribute is non-resident or the
// offset lies outside it.
std::span<const uint8_t> ResidentValue(std::span<const uint8_t> attribute);

}  // namespace tovrin

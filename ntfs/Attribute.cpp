/*
 * Walks the attributes of an NTFS file record and picks single attributes and their fields out of
 * it, reading each header field through the optional-returning readers, so a damaged record ends a
 * walk or yields an empty span. AttributeWalker keeps an area and a position, and each call to
 * Next returns one attribute as a sub-span and moves forward by its length. FindAttributeSpan and
 * FindAttribute run a fresh walker through FindInWalk, which matches the type code and, for file
 * names with SkipDosNames, reads the name space from the record. ResidentValue and the small
 * predicates read fields of the attribute found.
 */
#include "ntfs/Attribute.h"

#include <algorithm>
#include <utility>

#include "ntfs/ByteReader.h"
#include "ntfs/FileRecord.h"

namespace tovrin {

namespace {
// Type, length, non-resident flag, name, flags, id: what every header holds.
constexpr uint32_t kMinimumAttributeLength = 16;
}  // namespace

AttributeWalker::AttributeWalker(std::span<const uint8_t> record) : area_(record) {
  // A buffer without the signature is walked whole from offset 0. A signed buffer that fails
  // CheckedRecord::Of leaves nothing to walk.
  if (!HasFileSignature(record)) return;
  const auto checked = CheckedRecord::Of(record);
  if (checked) {
    area_ = checked->Attributes();
  } else {
    area_ = {};
    ended_ = true;
  }
}

std::span<const uint8_t> AttributeWalker::Next() {
  if (ended_) return {};
  // An empty read means the field lies outside the area. That, the end marker, or a length under
  // 16 ends the walk for good.
  const auto type = ReadU32(area_, position_ + attribute_field::kTypeCode);
  const auto length = ReadU32(area_, position_ + attribute_field::kAttributeLength);
  if (!type || *type == kEndOfAttributes || !length || *length < kMinimumAttributeLength) {
    ended_ = true;
    return {};
  }
  const size_t start = position_;
  const size_t available = area_.size() - start;
  // Example: in a 100-byte area at position 80 with length 40, available is 20, so the attribute
  // is cut to 20 bytes and the walk ends. A length of exactly 20 also ends it, since nothing lies
  // after it.
  const size_t cut = std::min<size_t>(*length, available);
  // A length reaching past the area ends the walk after this attribute.
  if (*length >= available) {
    ended_ = true;
  } else {
    position_ += *length;
  }
  return area_.subspan(start, cut);
}

uint32_t TypeCodeOf(std::span<const uint8_t> attribute) {
  // A type field that does not fit reads as the end marker, so a span too short for a header
  // matches no real type code.
  return ReadU32(attribute, attribute_field::kTypeCode).value_or(kEndOfAttributes);
}

bool IsNonResident(std::span<const uint8_t> attribute) {
  return ReadU8(attribute, attribute_field::kNonResidentFlag) == uint8_t{1};
}

bool IsUnnamedNonResidentData(std::span<const uint8_t> attribute) {
  return TypeCodeOf(attribute) == kData &&
         ReadU8(attribute, attribute_field::kAttributeNameLength) == uint8_t{0} &&
         IsNonResident(attribute);
}

std::optional<uint8_t> NameSpaceOf(std::span<const uint8_t> record,
                                   std::span<const uint8_t> attribute) {
  // Compares addresses so that the name space is read from record, where the whole header lies
  // even when the attribute span was cut short. An attribute that starts before the record or past
  // its end gives nullopt.
  const auto start = reinterpret_cast<uintptr_t>(record.data());
  const auto at = reinterpret_cast<uintptr_t>(attribute.data());
  if (at < start || at - start > record.size()) return std::nullopt;
  const size_t offset = at - start;
  return ReadU8(record, offset + attribute_field::kNameSpace);
}

namespace {

std::span<const uint8_t> FindInWalk(AttributeWalker& walker, std::span<const uint8_t> record,
                                    uint32_t typeCode, bool SkipDosNames) {
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
    if (TypeCodeOf(attribute) != typeCode) continue;
    // Any type other than a file name, or a search without DOS filtering, takes the first match.
    if (!SkipDosNames || typeCode != kFileName) return attribute;
    const auto nameSpace = NameSpaceOf(record, attribute);
    // A name space outside the record stops the search instead of moving on to a later name.
    if (!nameSpace) return {};
    if (IsLongNameSpace(*nameSpace)) return attribute;
  }
  return {};
}

}  // namespace

std::span<const uint8_t> FindAttributeSpan(std::span<const uint8_t> record, uint32_t typeCode,
                                           bool SkipDosNames) {
  AttributeWalker walker(record);
  return FindInWalk(walker, record, typeCode, SkipDosNames);
}

std::span<const uint8_t> FindAttributeSpan(const CheckedRecord& record, uint32_t typeCode,
                                           bool SkipDosNames) {
  AttributeWalker walker(record);
  return FindInWalk(walker, record.Bytes(), typeCode, SkipDosNames);
}

void FindAttribute(const TDynamicCharArray& record, uint32_t typeCode, bool SkipDosNames,
                   TDynamicCharArray& result) {
  const auto found = FindAttributeSpan(record.Bytes(), typeCode, SkipDosNames);
  // Built aside first: result may be the record itself.
  TDynamicCharArray copy;
  if (!found.empty() && copy.SetLength(static_cast<int32_t>(found.size())))
    std::copy(found.begin(), found.end(), copy.Data());
  result = std::move(copy);
}

std::span<const uint8_t> ResidentValue(std::span<const uint8_t> attribute) {
  if (IsNonResident(attribute)) return {};
  const auto length = ReadU32(attribute, attribute_field::kValueLength);
  const auto offset = ReadU16(attribute, attribute_field::kValueOffset);
  // An offset equal to the attribute size gives an empty value. A ValueLength past the end is cut:
  // offset 24 with length 100 in a 72-byte attribute yields 48 bytes.
  if (!length || !offset || *offset > attribute.size()) return {};
  return attribute.subspan(*offset, std::min<size_t>(*length, attribute.size() - *offset));
}

}  // namespace tovrin

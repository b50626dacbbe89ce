#include "ntfs/Attribute.h"

#include <algorithm>
#include <utility>

#include "ntfs/ByteReader.h"
#include "ntfs/FileRecord.h"

namespace tovrin {

AttributeWalker::AttributeWalker(std::span<const uint8_t> record)
    : record_(record),
      position_(HasFileSignature(record)
                    ? ReadU16(record, record_field::kFirstAttributeOffset).value_or(0)
                    : 0) {
  // A record too short to hold its own first-attribute field has no attributes.
  if (HasFileSignature(record) && !ReadU16(record, record_field::kFirstAttributeOffset))
    ended_ = true;
}

std::span<const uint8_t> AttributeWalker::Next() {
  if (ended_) return {};
  const auto type = ReadU32(record_, position_ + attribute_field::kTypeCode);
  const auto length = ReadU32(record_, position_ + attribute_field::kAttributeLength);
  if (!type || *type == kEndOfAttributes || !length || *length == 0) {
    ended_ = true;
    return {};
  }
  const size_t start = position_;
  const size_t available = record_.size() - start;
  const size_t cut = std::min<size_t>(*length, available);
  // A length reaching past the record ends the walk after this attribute.
  if (*length >= available) {
    ended_ = true;
  } else {
    position_ += *length;
  }
  return record_.subspan(start, cut);
}

uint32_t TypeCodeOf(std::span<const uint8_t> attribute) {
  return ReadU32(attribute, attribute_field::kTypeCode).value_or(kEndOfAttributes);
}

bool IsNonResident(std::span<const uint8_t> attribute) {
  return ReadU8(attribute, attribute_field::kNonResidentFlag) == uint8_t{1};
}

std::optional<uint8_t> NameSpaceOf(std::span<const uint8_t> record,
                                   std::span<const uint8_t> attribute) {
  const auto start = reinterpret_cast<uintptr_t>(record.data());
  const auto at = reinterpret_cast<uintptr_t>(attribute.data());
  if (at < start || at - start > record.size()) return std::nullopt;
  const size_t offset = at - start;
  return ReadU8(record, offset + attribute_field::kNameSpace);
}

std::span<const uint8_t> FindAttributeSpan(std::span<const uint8_t> record, uint32_t typeCode,
                                           bool SkipDosNames) {
  AttributeWalker walker(record);
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
    if (TypeCodeOf(attribute) != typeCode) continue;
    if (!SkipDosNames || typeCode != kFileName) return attribute;
    const auto nameSpace = NameSpaceOf(record, attribute);
    if (!nameSpace) return {};
    if (IsLongNameSpace(*nameSpace)) return attribute;
  }
  return {};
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
  if (!length || !offset || *offset > attribute.size()) return {};
  return attribute.subspan(*offset, std::min<size_t>(*length, attribute.size() - *offset));
}

}  // namespace tovrin

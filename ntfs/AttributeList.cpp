#include "ntfs/AttributeList.h"

#include <algorithm>

#include "ntfs/Attribute.h"
#include "ntfs/ByteReader.h"
#include "ntfs/DataRuns.h"
#include "ntfs/FileRecord.h"

namespace tovrin {

namespace {

// A real file spreads its attributes over a handful of extension records; a
// list sending one lookup to more is damage, and reading on would let one
// hostile record stall the walk.
constexpr int kMaxExtensionReadsPerLookup = 32;

}  // namespace

std::vector<ListedAttribute> ParseAttributeList(std::span<const uint8_t> value) {
  std::vector<ListedAttribute> entries;
  for (size_t at = 0; FitsIn(value.size(), at, list_entry::kMinimumLength);) {
    const uint16_t length = *ReadU16(value, at + list_entry::kLength);
    if (length < list_entry::kMinimumLength || length > value.size() - at) break;
    ListedAttribute e;
    e.type = *ReadU32(value, at + list_entry::kTypeCode);
    e.named = *ReadU8(value, at + list_entry::kNameLength) != 0;
    e.firstVcn = *ReadU64(value, at + list_entry::kStartingVcn);
    e.record = *ReadU64(value, at + list_entry::kSegmentReference) & kRecordNumberMask;
    e.id = *ReadU16(value, at + list_entry::kAttributeId);
    entries.push_back(e);
    at += length;
  }
  return entries;
}

bool ReadAttributeListValue(VolumeHandle volume, uint32_t clusterBytes,
                            std::span<const uint8_t> listAttribute, std::vector<uint8_t>& value) {
  value.clear();
  if (!IsNonResident(listAttribute)) {
    const auto resident = ResidentValue(listAttribute);
    value.assign(resident.begin(), resident.end());
    return true;
  }
  std::vector<DataRun> runs;
  const auto realSize = ReadI64(listAttribute, attribute_field::kRealSize);
  if (clusterBytes == 0 || !DecodeAttributeRuns(listAttribute, runs) || !realSize ||
      *realSize < 0 || static_cast<uint64_t>(*realSize) > kMaxAttributeListBytes)
    return false;
  value.assign(static_cast<size_t>(*realSize), 0);
  size_t filled = 0;
  for (const DataRun& run : runs) {
    if (filled == value.size()) break;
    const Wide runBytes = Wide{run.clusterCount} * clusterBytes;
    const size_t take = static_cast<size_t>(std::min<Wide>(runBytes, value.size() - filled));
    if (!run.sparse) {
      const Wide position = Wide{static_cast<uint64_t>(run.firstCluster)} * clusterBytes;
      if (position > kMaxVolumeOffset) return false;
      if (ReadVolumeAt(volume, static_cast<int64_t>(position), value.data() + filled,
                       static_cast<int64_t>(take)) != static_cast<int64_t>(take))
        return false;
    }
    filled += take;
  }
  return true;
}

std::span<const uint8_t> FindAttributeById(std::span<const uint8_t> record, uint32_t type,
                                           uint16_t id) {
  AttributeWalker walker(record);
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
    if (TypeCodeOf(attribute) == type && ReadU16(attribute, attribute_field::kAttributeId) == id &&
        ReadU8(attribute, attribute_field::kAttributeNameLength) == 0) {
      return attribute;
    }
  }
  return {};
}

uint64_t BaseRecordOf(std::span<const uint8_t> record) {
  return ReadU64(record, record_field::kBaseReference).value_or(0) & kRecordNumberMask;
}

bool IsDeletedExtensionOf(std::span<const uint8_t> record, uint64_t base) {
  return ReadU16(record, record_field::kRecordFlags) == uint16_t{0} && base != 0 &&
         BaseRecordOf(record) == base;
}

ExtensionAttributes::ExtensionAttributes(VolumeHandle volume, const MftLayout& layout,
                                         uint64_t recordCount)
    : volume_(volume), layout_(layout), recordCount_(recordCount) {}

bool ExtensionAttributes::Load(uint64_t base, std::span<const uint8_t> record) {
  base_ = base;
  entries_.clear();
  extensionNumber_ = 0;
  extensionValid_ = false;
  const auto list = FindAttributeSpan(record, kAttributeList, false);
  if (list.empty() ||
      !ReadAttributeListValue(volume_, layout_.Geometry().BytesPerCluster, list, listValue_))
    return false;
  entries_ = ParseAttributeList(listValue_);
  return !entries_.empty();
}

bool ExtensionAttributes::Find(uint32_t type, bool skipDosNames, std::vector<uint8_t>& out) {
  int reads = 0;
  for (const ListedAttribute& e : entries_) {
    if (e.type != type || e.named || (type == kData && e.firstVcn != 0)) continue;
    // The base record has been searched already; past the MFT lies nothing.
    if (e.record == base_ || e.record >= recordCount_) continue;
    if (e.record != extensionNumber_) {
      if (reads == kMaxExtensionReadsPerLookup) return false;
      ++reads;
      extensionNumber_ = e.record;
      extensionValid_ = ReadMftRecord(volume_, layout_, e.record, extension_) &&
                        IsDeletedExtensionOf(extension_, base_);
    }
    if (!extensionValid_) continue;
    const auto attribute = FindAttributeById(extension_, type, e.id);
    if (attribute.empty()) continue;
    if (type == kData && IsNonResident(attribute) &&
        ReadI64(attribute, attribute_field::kFirstVcn) != 0)
      continue;
    if (skipDosNames && type == kFileName) {
      const auto nameSpace = NameSpaceOf(extension_, attribute);
      if (!nameSpace || !IsLongNameSpace(*nameSpace)) continue;
    }
    out.assign(attribute.begin(), attribute.end());
    return true;
  }
  return false;
}

}  // namespace tovrin

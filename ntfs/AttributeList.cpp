/*
 * Reads $ATTRIBUTE_LIST values and follows their entries to the extension records that hold the
 * rest of a base record's attributes. ParseAttributeList turns a value into entries, and
 * ReadAttributeListValue fetches that value, either resident or from clusters through a
 * ClusterMap. ExtensionAttributes ties these together. Load takes the base record's list through
 * ListOf, which keeps recently read non-resident lists in a small cache. Each Find then walks the
 * entries, reads the named extension record into a buffer kept between calls, checks that the
 * record belongs to the base, and looks the attribute up by type and id. Load must precede Find
 * for each base record.
 */
#include "ntfs/AttributeList.h"

#include <algorithm>

#include "ntfs/Attribute.h"
#include "ntfs/ByteReader.h"
#include "ntfs/ClusterMap.h"
#include "ntfs/DataRuns.h"
#include "ntfs/FileRecord.h"

namespace tovrin {

std::vector<ListedAttribute> ParseAttributeList(std::span<const uint8_t> value) {
  std::vector<ListedAttribute> entries;
  // FitsIn guarantees the 26-byte entry header, so the dereferenced reads below cannot fail. A
  // length under 26 or past the value's end stops parsing and keeps the entries already read,
  // which also rules out a zero step.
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

bool ReadAttributeListValue(VolumeHandle volume, uint32_t clusterBytes, uint64_t volumeClusters,
                            std::span<const uint8_t> listAttribute, std::vector<uint8_t>& value,
                            size_t maxBytes) {
  value.clear();
  if (!IsNonResident(listAttribute)) {
    const auto resident = ResidentValue(listAttribute);
    // A resident value always succeeds, cut to maxBytes; an empty ResidentValue gives an empty
    // value.
    value.assign(resident.begin(), resident.begin() + std::min(resident.size(), maxBytes));
    return true;
  }
  std::vector<DataRun> runs;
  const auto realSize = ReadI64(listAttribute, attribute_field::kRealSize);
  if (clusterBytes == 0 || !DecodeAttributeRuns(listAttribute, runs) || !realSize ||
      *realSize < 0 || static_cast<uint64_t>(*realSize) > kMaxAttributeListBytes)
    return false;
  const size_t size = std::min(static_cast<size_t>(*realSize), maxBytes);
  ClusterMap map(volumeClusters, size / clusterBytes + 1);
  map.Append(0, runs);
  value.assign(size, 0);
  // Clusters no run covers read as zeros, as they always have; lost ones are damage.
  for (size_t filled = 0; filled < size;) {
    // filled stays a multiple of clusterBytes until the last step, so filled / clusterBytes names
    // the next cluster. Example: size 10000, 4096-byte clusters and a 5-cluster extent give take =
    // min(20480, 10000) = 10000, and the loop ends.
    const ClusterExtent extent = map.Lookup(filled / clusterBytes);
    const size_t take =
        static_cast<size_t>(std::min<Wide>(Wide{extent.clusters} * clusterBytes, size - filled));
    if (extent.state == ClusterState::Lost) return false;
    if (extent.state == ClusterState::Stored) {
      // Formed in Wide so a huge LCN times the cluster size cannot wrap before it is checked
      // against kMaxVolumeOffset.
      const Wide position = Wide{extent.lcn} * clusterBytes;
      if (position > kMaxVolumeOffset ||
          ReadVolumeAt(volume, static_cast<int64_t>(position), value.data() + filled,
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
    // Only unnamed attributes match, so a named attribute that shares the id is passed over.
    if (TypeCodeOf(attribute) == type && ReadU16(attribute, attribute_field::kAttributeId) == id &&
        ReadU8(attribute, attribute_field::kAttributeNameLength) == 0) {
      return attribute;
    }
  }
  return {};
}

uint64_t BaseRecordOf(std::span<const uint8_t> record) {
  // A missing field reads as 0, the value of a base record.
  return ReadU64(record, record_field::kBaseReference).value_or(0) & kRecordNumberMask;
}

bool IsDeletedExtensionOf(std::span<const uint8_t> record, uint64_t base) {
  return IsExtensionOf(record, base, false);
}

bool IsExtensionOf(std::span<const uint8_t> record, uint64_t base, bool baseInUse) {
  const auto flags = ReadU16(record, record_field::kRecordFlags);
  // A base of 0 is refused, since 0 marks a record that is itself a base.
  if (!flags || base == 0 || BaseRecordOf(record) != base) return false;
  // An in-use base needs the in-use flag on its extension. A deleted base needs flags exactly 0,
  // so any other flag set refuses the record.
  return baseInUse ? (*flags & record_flag::kInUse) != 0 : *flags == 0;
}

ExtensionAttributes::ExtensionAttributes(VolumeHandle volume, const MftLayout& layout,
                                         uint64_t recordCount)
    : volume_(volume), layout_(layout), recordCount_(recordCount) {}

const std::vector<ListedAttribute>* ExtensionAttributes::ListOf(
    std::span<const uint8_t> listAttribute) {
  const uint32_t clusterBytes = layout_.Geometry().BytesPerCluster;
  // residentEntries_ is overwritten on each resident call, and a cache miss erases and appends to
  // cache_. A returned pointer therefore lasts only until the next ListOf call, which is why Load
  // stores it in entries_ for Find to use.
  if (!IsNonResident(listAttribute)) {
    // Inside the record: as small as the record, read with it.
    ReadAttributeListValue(volume_, clusterBytes, layout_.VolumeClusters(), listAttribute,
                           listValue_);
    residentEntries_ = ParseAttributeList(listValue_);
    return &residentEntries_;
  }
  std::vector<DataRun> runs;
  const int64_t size = ReadI64(listAttribute, attribute_field::kRealSize).value_or(-1);
  if (!DecodeAttributeRuns(listAttribute, runs) || runs.empty() || size < 0) return nullptr;
  // A sparse first run counts as cluster 0. Two lists over the same first cluster with the same
  // real size share one parse.
  const uint64_t firstCluster = runs.front().sparse ? 0 : runs.front().firstCluster;
  auto cached = std::find_if(cache_.begin(), cache_.end(), [&](const CachedList& c) {
    return c.firstCluster == firstCluster && c.size == size;
  });
  if (cached != cache_.end()) {
    // Moves the hit to the back, the most recently used end; a full cache evicts from the front.
    std::rotate(cached, cached + 1, cache_.end());
    return &cache_.back().entries;
  }
  if (!ReadAttributeListValue(volume_, clusterBytes, layout_.VolumeClusters(), listAttribute,
                              listValue_, kListBytesRead))
    return nullptr;
  if (cache_.size() == kCachedLists) cache_.erase(cache_.begin());
  cache_.push_back({firstCluster, size, ParseAttributeList(listValue_)});
  return &cache_.back().entries;
}

bool ExtensionAttributes::Load(uint64_t base, const CheckedRecord& record) {
  base_ = base;
  baseInUse_ = (record.Flags() & record_flag::kInUse) != 0;
  entries_ = nullptr;
  extensionNumber_ = 0;
  extensionValid_ = false;
  // Every per-base field is reset, including the marker for the extension buffer, so a record read
  // for an earlier base is never taken for this one.
  readsLeft_ = kMaxExtensionReads;
  const auto list = FindAttributeSpan(record, kAttributeList, false);
  if (list.empty()) return false;
  entries_ = ListOf(list);
  return entries_ != nullptr && !entries_->empty();
}

bool ExtensionAttributes::Find(uint32_t type, bool skipDosNames, std::vector<uint8_t>& out) {
  if (entries_ == nullptr) return false;
  for (const ListedAttribute& e : *entries_) {
    // The list entry alone tells named attributes and later $DATA pieces apart, so these are
    // skipped without reading a record.
    if (e.type != type || e.named || (type == kData && e.firstVcn != 0)) continue;
    // The base record has been searched already; past the MFT lies nothing.
    if (e.record == base_ || e.record >= recordCount_) continue;
    // Consecutive entries in the same record share one read. Each new record costs one of
    // kMaxExtensionReads, and once those run out the search ends with false instead of going on.
    if (e.record != extensionNumber_) {
      if (readsLeft_ == 0) return false;
      --readsLeft_;
      extensionNumber_ = e.record;
      extensionValid_ = ReadMftRecord(volume_, layout_, e.record, extension_) &&
                        IsExtensionOf(extension_, base_, baseInUse_);
    }
    if (!extensionValid_) continue;
    const auto attribute = FindAttributeById(extension_, type, e.id);
    if (attribute.empty()) continue;
    // The VCN of the attribute actually found is checked again, since it need not match what the
    // list entry claimed.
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

// Attribute lists on a small volume built from the input (see
// VolumeImageOf): the entries of the input taken as a list value, then for
// the records from 16 on the list's value, resident or read from its
// clusters, the attributes it names by id, and the lookups in extension
// records that the scan makes for a deleted base record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/uNTFS.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tovrin;

// Base records looked at per input: enough for every seed's records.
constexpr uint64_t kRecordsWalked = 32;

void CheckEntries(std::span<const uint8_t> value) {
  const std::vector<ListedAttribute> entries = ParseAttributeList(value);
  FUZZ_CHECK(entries.size() <= value.size() / list_entry::kMinimumLength);
  for (const ListedAttribute& e : entries) FUZZ_CHECK(e.record <= kRecordNumberMask);
}

void ReadList(VolumeHandle volume, const MftLayout& layout, std::span<const uint8_t> record) {
  const auto list = FindAttributeSpan(record, kAttributeList, false);
  if (list.empty()) return;
  const uint32_t clusterBytes = layout.Geometry().BytesPerCluster;
  std::vector<uint8_t> value;
  for (const size_t maxBytes : {kMaxAttributeListBytes, ExtensionAttributes::kListBytesRead,
                                size_t{list_entry::kMinimumLength}}) {
    if (ReadAttributeListValue(volume, clusterBytes, layout.VolumeClusters(), list, value,
                               maxBytes)) {
      FUZZ_CHECK(value.size() <= maxBytes);
    }
    CheckEntries(value);
    for (const ListedAttribute& e : ParseAttributeList(value)) {
      const auto attribute = FindAttributeById(record, e.type, e.id);
      FUZZ_CHECK(attribute.empty() || TypeCodeOf(attribute) == e.type);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckEntries({data, size});

  static fuzz::MemoryVolume volume;
  volume.Fill(fuzz::VolumeImageOf({data, size}));
  VolumeFile file(volume.Path());
  FUZZ_CHECK(file.IsOpen());
  const VolumeHandle handle = file.Handle();
  const BootSector boot = ReadBootSector(handle);
  const std::optional<TDISK_INFORMATION> geometry = DeriveGeometry(boot);
  if (!geometry) return 0;
  const int64_t volumeBytes = VolumeByteSize(handle);
  MftLayout layout;
  if (!layout.Load(handle, *geometry, MftOffsetOf(boot), VolumeClustersOf(boot, volumeBytes),
                   nullptr))
    return 0;

  // As many records as the scan would walk.
  const uint64_t recordCount = static_cast<uint64_t>(
      std::min<Wide>(Wide{static_cast<uint64_t>(layout.DataSpanClusters())} *
                         geometry->BytesPerCluster / geometry->BytesPerFileRecord,
                     static_cast<uint64_t>(volumeBytes) / geometry->BytesPerFileRecord));
  ExtensionAttributes extensions(handle, layout, recordCount);
  std::vector<uint8_t> record;
  std::vector<uint8_t> found;
  for (uint64_t i = 0; i < std::min<uint64_t>(recordCount, 16 + kRecordsWalked); ++i) {
    if (!ReadMftRecord(handle, layout, i, record)) continue;
    const std::optional<CheckedRecord> checked = CheckedRecord::Of(record);
    if (!checked) continue;
    ReadList(handle, layout, record);
    if (i < 16 || !extensions.Load(i, *checked)) continue;
    for (const uint32_t type : {kStandardInformation, kFileName, kData}) {
      if (extensions.Find(type, type == kFileName, found)) {
        FUZZ_CHECK(TypeCodeOf(found) == type);
        const auto nameSpace = NameSpaceOf(found, found);
        if (type == kFileName) FUZZ_CHECK(!nameSpace || IsLongNameSpace(*nameSpace));
      }
    }
  }
  return 0;
}

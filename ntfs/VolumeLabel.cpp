#include "ntfs/VolumeLabel.h"

#include <vector>

#include "ntfs/Attribute.h"
#include "ntfs/BootSector.h"
#include "ntfs/Utf16.h"

namespace tovrin {

namespace {
constexpr uint64_t kVolumeRecord = 3;
}

std::string GetDriveVolumeName(const std::string& volumePath) {
  return GetDriveVolumeName(VolumeSource{volumePath});
}

std::string GetDriveVolumeName(const VolumeSource& volume) {
  VolumeFile file(volume);
  return file.IsOpen() ? VolumeLabelOf(file.Handle()) : std::string();
}

std::string VolumeLabelOf(VolumeHandle volume) {
  const BootSector boot = ReadBootSector(volume);
  const auto geometry = DeriveGeometry(boot);
  if (!IsNtfsBootSector(boot) || !geometry) return {};
  const uint64_t clusters = VolumeClustersOf(boot, VolumeByteSize(volume));
  // Record 3 lies where record 0's own runs reach on every volume NTFS
  // makes: the MFT's attribute list (up to megabytes, and a record read per
  // piece it names) is read only for one that does not.
  MftLayout layout;
  if (!layout.Load(volume, *geometry, MftOffsetOf(boot), clusters, nullptr, true)) return {};
  if (layout.RecordOffset(kVolumeRecord) < 0 &&
      !layout.Load(volume, *geometry, MftOffsetOf(boot), clusters, nullptr))
    return {};
  return VolumeLabelOf(volume, layout);
}

std::string VolumeLabelOf(VolumeHandle volume, const MftLayout& layout) {
  std::vector<uint8_t> record;
  if (!ReadMftRecord(volume, layout, kVolumeRecord, record)) return {};
  const auto value = ResidentValue(FindAttributeSpan(record, kVolumeName, false));
  return Utf16ToUtf8(ReadUtf16(value, 0, value.size() / 2));
}

}  // namespace tovrin

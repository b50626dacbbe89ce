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
  MftLayout layout;
  if (!layout.Load(volume, *geometry, MftOffsetOf(boot),
                   VolumeClustersOf(boot, VolumeByteSize(volume)), nullptr))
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

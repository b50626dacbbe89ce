#pragma once

#include <string>

#include "ntfs/MftLayout.h"
#include "ntfs/Volume.h"

namespace tovrin {

// The volume label from the volume's own $Volume record (record 3, attribute
// 0x60), as UTF-8; empty when it cannot be had or the volume has none.
std::string GetDriveVolumeName(const std::string& volumePath);
std::string GetDriveVolumeName(const VolumeSource& volume);
// The same from a volume already open (the MFT's map is loaded for it).
std::string VolumeLabelOf(VolumeHandle volume);
// The same through an MFT map already loaded (a scan loads it once).
std::string VolumeLabelOf(VolumeHandle volume, const MftLayout& layout);

}  // namespace tovrin

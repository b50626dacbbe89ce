#pragma once

// The volume summary the window shows for the selected volume, in the same
// words as a scan writes it: label, serial, size, MFT size and position, and
// the records the MFT holds.

#include <QString>
#include <cstdint>
#include <optional>

#include "ntfs/BootSector.h"
#include "ntfs/Geometry.h"
#include "ntfs/Volume.h"

namespace tovrin {

// The records a walk takes the MFT to hold: what its run list maps, never
// more than the volume can hold nor than the count's 32 bits carry.
int64_t MftRecordCount(int64_t dataSpan, uint32_t bytesPerCluster, uint32_t bytesPerFileRecord,
                       int64_t volumeBytes);
// "MFT大小 : N Byte" and "文件数量 : N", as a scan writes them.
QString MftSizeCaption(int64_t bytes);
QString RecordCountCaption(int64_t records);

struct VolumeSummary {
  VolumeSummaryTexts texts;  // name, serial, size, MFT location
  QString mftSize;           // empty when the MFT cannot be mapped
  QString recordCount;       // likewise
  QString label;             // the volume label alone
};

// nullopt when the volume cannot be opened or holds no NTFS boot sector with
// a usable geometry.
std::optional<VolumeSummary> ReadVolumeSummary(const VolumeSource& volume);

}  // namespace tovrin

/*
 * Builds the summary shown for a selected volume: opens it, requires an NTFS boot sector with a
 * derivable geometry, then tries to map the MFT. The name, serial, size and MFT location texts
 * come from the boot sector alone. The label, MFT size and record count are filled only when the
 * MFT maps; otherwise they stay empty.
 */
#include "scan/VolumeSummary.h"

#include <algorithm>
#include <limits>

#include "ntfs/MftLayout.h"
#include "ntfs/VolumeLabel.h"

namespace tovrin {

int64_t MftRecordCount(int64_t dataSpan, uint32_t bytesPerCluster, uint32_t bytesPerFileRecord,
                       int64_t volumeBytes) {
  if (dataSpan <= 0 || bytesPerCluster == 0 || bytesPerFileRecord == 0) return 0;
  int64_t mftBytes = 0;
  // When clusters times cluster size overflows, the count starts at the int64 maximum, so the caps
  // below still bound it. For example, 100 clusters of 4096 bytes with 1024-byte records gives
  // 400.
  int64_t count = __builtin_mul_overflow(dataSpan, int64_t{bytesPerCluster}, &mftBytes)
                      ? std::numeric_limits<int64_t>::max()
                      : mftBytes / bytesPerFileRecord;
  if (volumeBytes > 0) count = std::min(count, volumeBytes / bytesPerFileRecord);
  // The last cap keeps the result within the int32 range that a walk's count holds.
  return std::min<int64_t>(count, std::numeric_limits<int32_t>::max());
}

QString MftSizeCaption(int64_t bytes) {
  return QStringLiteral("MFT大小 : ") + QString::number(bytes) + QStringLiteral(" Byte");
}

QString RecordCountCaption(int64_t records) {
  return QStringLiteral("文件数量 : ") + QString::number(records);
}

std::optional<VolumeSummary> ReadVolumeSummary(const VolumeSource& source) {
  VolumeFile volume(source);
  if (!volume.IsOpen()) return std::nullopt;
  const BootSector boot = ReadBootSector(volume.Handle());
  if (!IsNtfsBootSector(boot)) return std::nullopt;
  const std::optional<TDISK_INFORMATION> geometry = DeriveGeometry(boot);
  if (!geometry) return std::nullopt;
  const int64_t volumeBytes = VolumeByteSize(volume.Handle());
  MftLayout layout;
  const bool mapped = layout.Load(volume.Handle(), *geometry, MftOffsetOf(boot),
                                  VolumeClustersOf(boot, volumeBytes), nullptr);
  VolumeSummary summary;
  const std::string label = mapped ? VolumeLabelOf(volume.Handle(), layout) : std::string();
  summary.texts = SummaryTextsOf(boot, label);
  summary.label = QString::fromStdString(label);
  if (mapped) {
    const int64_t span = layout.DataSpanClusters();
    // Shown as the 64-bit product, wrapping like the count's own arithmetic would.
    summary.mftSize = MftSizeCaption(
        static_cast<int64_t>(static_cast<uint64_t>(span) * geometry->BytesPerCluster));
    summary.recordCount = RecordCountCaption(
        MftRecordCount(span, geometry->BytesPerCluster, geometry->BytesPerFileRecord, volumeBytes));
  }
  return summary;
}

}  // namespace tovrin

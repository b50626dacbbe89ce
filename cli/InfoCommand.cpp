// tovrin-cli info VOLUME: the volume summary the window shows before a scan,
// and the four geometry fields.

#include <cstdio>
#include <optional>

#include "cli/Commands.h"
#include "ntfs/uNTFS.h"

namespace tovrin::cli {

int RunInfo(Arguments args) {
  int exitCode = 0;
  const std::optional<VolumeSource> volume =
      TakeOnlyAVolume(args, "usage: tovrin-cli info VOLUME [--partition N]", exitCode);
  if (!volume) return exitCode;
  const std::optional<NtfsBoot> ntfs = ReadNtfsBoot(*volume);
  if (!ntfs) return kFailed;
  const TDISK_INFORMATION& geometry = ntfs->geometry;
  const VolumeSummaryTexts summary = SummaryTextsOf(ntfs->boot, GetDriveVolumeName(*volume));
  for (const std::string* line :
       {&summary.name, &summary.serial, &summary.size, &summary.mftLocation})
    std::printf("%s\n", line->c_str());
  std::printf("BytesPerFileRecord: %u\n", geometry.BytesPerFileRecord);
  std::printf("BytesPerCluster: %u\n", geometry.BytesPerCluster);
  std::printf("BytesPerSector: %u\n", geometry.BytesPerSector);
  std::printf("SectorsPerCluster: %u\n", geometry.SectorsPerCluster);
  return std::fflush(stdout) == 0 ? 0 : kFailed;
}

}  // namespace tovrin::cli

// tovrin-cli info VOLUME: the volume summary the window shows before a scan,
// and the four geometry fields.

#include <cstdio>
#include <optional>

#include "cli/Commands.h"
#include "ntfs/uNTFS.h"

namespace tovrin::cli {

int RunInfo(Arguments args) {
  const std::string usageLine = "usage: tovrin-cli info VOLUME [--partition N]";
  VolumeOptions options;
  std::vector<std::string> rest;
  std::string wrong;
  if (!TakeVolumeOptions(args, false, options, rest, wrong)) {
    PrintError(wrong);
    return kUsage;
  }
  if (RefuseOptions(rest, usageLine)) return kUsage;
  if (rest.size() != 1) {
    PrintError(usageLine);
    return kUsage;
  }
  const std::optional<VolumeSource> volume = ResolveVolume(rest[0], options.partition);
  if (!volume) return kFailed;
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

// tovrin-cli info VOLUME: the volume summary the window shows before a scan,
// and the four geometry fields, in the locale's language.

#include <cstdio>
#include <optional>

#include "cli/Commands.h"
#include "ntfs/uNTFS.h"

namespace tovrin::cli {

int RunInfo(Arguments args) {
  int exitCode = 0;
  const std::optional<VolumeSource> volume = TakeOnlyAVolume(
      args, "usage: tovrin-cli info VOLUME [--partition N] [--mapfile FILE]", exitCode);
  if (!volume) return exitCode;
  const std::optional<NtfsBoot> ntfs = ReadNtfsBoot(*volume);
  if (!ntfs) return kFailed;
  for (const std::vector<std::string>& lines :
       {VolumeSummaryLines(ntfs->boot, GetDriveVolumeName(*volume)), GeometryLines(ntfs->geometry)})
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return std::fflush(stdout) == 0 ? 0 : kFailed;
}

}  // namespace tovrin::cli

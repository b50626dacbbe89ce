// The boot sector check the commands that read a volume share.

#include "cli/Commands.h"
#include "ntfs/Volume.h"

namespace tovrin::cli {

std::optional<NtfsBoot> ReadNtfsBoot(const std::string& path) {
  VolumeFile volume(path);
  if (!volume.IsOpen()) {
    PrintError("cannot open " + path + ": " + volume.ErrorText());
    return std::nullopt;
  }
  NtfsBoot ntfs;
  ntfs.boot = ReadBootSector(volume.Handle());
  if (!IsNtfsBootSector(ntfs.boot)) {
    PrintError(path + " is not an NTFS volume");
    return std::nullopt;
  }
  const auto geometry = DeriveGeometry(ntfs.boot);
  if (!geometry) {
    PrintError(path + " is not an NTFS volume (its boot sector gives an impossible geometry)");
    return std::nullopt;
  }
  ntfs.geometry = *geometry;
  return ntfs;
}

}  // namespace tovrin::cli

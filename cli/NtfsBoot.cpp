// The boot sector check the commands that read a volume share.

#include <cerrno>
#include <cstring>

#include "cli/Commands.h"
#include "ntfs/DiskVolumes.h"
#include "ntfs/Volume.h"

namespace tovrin::cli {

std::optional<NtfsBoot> ReadNtfsBoot(const VolumeSource& source) {
  const std::string path = VolumeSourceText(source);
  VolumeFile volume(source);
  if (!volume.IsOpen()) {
    PrintError(OpenFailureText(path, volume.Error()));
    return std::nullopt;
  }
  NtfsBoot ntfs;
  // Read here rather than through ReadBootSector, which zero-fills a short
  // read: a volume shorter than its boot sector is no volume at all.
  const int64_t got =
      ReadVolumeAt(volume.Handle(), 0, ntfs.boot.data(), static_cast<int64_t>(ntfs.boot.size()));
  if (got < 0) {
    PrintError("cannot read " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  if (got != static_cast<int64_t>(ntfs.boot.size())) {
    PrintError(path + " is not an NTFS volume (it ends after " + std::to_string(got) + " bytes)");
    return std::nullopt;
  }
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

// tovrin-cli info VOLUME: the volume summary the window shows before a scan,
// and the four geometry fields.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/Commands.h"
#include "ntfs/uNTFS.h"

namespace tovrin::cli {

int RunInfo(Arguments args) {
  if (args.size() != 1) {
    PrintError("usage: tovrin-cli info VOLUME");
    return kUsage;
  }
  const std::string& path = args[0];
  VolumeFile volume(path);
  if (!volume.IsOpen()) {
    PrintError("cannot open " + path + ": " + std::strerror(errno));
    return kFailed;
  }
  const BootSector boot = ReadBootSector(volume.Handle());
  if (!IsNtfsBootSector(boot)) {
    PrintError(path + " is not an NTFS volume");
    return kFailed;
  }
  const auto geometry = DeriveGeometry(boot);
  if (!geometry) {
    PrintError(path + " is not an NTFS volume (its boot sector gives an impossible geometry)");
    return kFailed;
  }
  std::printf("驱动器名称: %s\n", GetDriveVolumeName(path).c_str());
  std::printf("序号: %s\n", SerialText(VolumeSerialOf(boot)).c_str());
  std::printf("大小 : %lld MB\n", static_cast<long long>(VolumeSizeMB(boot)));
  std::printf("MFT位置 : %s\n", LocationText(MftOffsetOf(boot)).c_str());
  std::printf("BytesPerFileRecord: %u\n", geometry->BytesPerFileRecord);
  std::printf("BytesPerCluster: %u\n", geometry->BytesPerCluster);
  std::printf("BytesPerSector: %u\n", geometry->BytesPerSector);
  std::printf("SectorsPerCluster: %u\n", geometry->SectorsPerCluster);
  return std::fflush(stdout) == 0 ? 0 : kFailed;
}

}  // namespace tovrin::cli

#pragma once

#include <cstdint>

namespace tovrin {

// The volume geometry, derived once from the boot sector and then copied by
// value wherever it travels (scan worker, main window, recovery).
// The fields are 32 bits wide so that clusters of 64 KiB up to 2 MiB and
// large file records keep their true sizes.
struct TDISK_INFORMATION {
  uint32_t BytesPerFileRecord = 0;
  uint32_t BytesPerCluster = 0;
  uint32_t BytesPerSector = 0;
  uint32_t SectorsPerCluster = 0;

  friend bool operator==(const TDISK_INFORMATION&, const TDISK_INFORMATION&) = default;
};

}  // namespace tovrin

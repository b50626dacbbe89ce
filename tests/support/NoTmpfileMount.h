#pragma once

// A small scratch file system without unnamed files (O_TMPFILE), as the FAT
// and NTFS sticks restored files often go to: vfat through a loop device
// where the kernel has vfat, otherwise NTFS through ntfs-3g (FUSE). Mounted
// for a test and unmounted with it; needs root.
//
//   NoTmpfileMount mount;
//   if (mount.Path().empty()) GTEST_SKIP() << mount.Why();

#include <string>

#include "tests/support/TempDir.h"

namespace tovrin::test {

class NoTmpfileMount {
 public:
  // megabytes: the size of the file system.
  explicit NoTmpfileMount(int megabytes = 32);
  ~NoTmpfileMount();
  NoTmpfileMount(const NoTmpfileMount&) = delete;
  NoTmpfileMount& operator=(const NoTmpfileMount&) = delete;

  // An empty directory on the mounted file system; empty when nothing could
  // be mounted.
  const std::string& Path() const { return path_; }
  // Why nothing was mounted.
  const std::string& Why() const { return why_; }
  // "vfat" or "ntfs-3g".
  const std::string& Kind() const { return kind_; }

 private:
  TempDir scratch_;
  std::string mountPoint_;
  std::string path_;
  std::string why_;
  std::string kind_;
};

}  // namespace tovrin::test

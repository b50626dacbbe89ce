#pragma once

// Block devices for tests that need the system's own view of a disk: a loop
// device attached to a file (root only), partition nodes added to it with
// partx (the kernels here read no table themselves), and an NTFS file system
// mounted through ntfs-3g. Each undoes itself when it goes.
//
//   LoopDevice loop(image);
//   if (loop.Path().empty()) GTEST_SKIP() << loop.Why();
//   NtfsMount mount(loop.Path());

#include <cstdint>
#include <string>

#include "tests/support/TempDir.h"

namespace tovrin::test {

// 'text' quoted for a shell command line.
std::string ShellQuoted(const std::string& text);

class LoopDevice {
 public:
  // The file's bytes from offset (to the end, or sizeLimit bytes when > 0).
  explicit LoopDevice(const std::string& file, int64_t offset = 0, int64_t sizeLimit = 0);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // "/dev/loop3"; empty when no loop device could be attached.
  const std::string& Path() const { return path_; }
  const std::string& Why() const { return why_; }
  // Asks the kernel for nodes of the partitions in the device's table
  // (/dev/loop3p1...); false, with Why() saying so, when it gives none.
  bool AddPartitionNodes();
  // "/dev/loop3p2".
  std::string PartitionPath(int number) const;

 private:
  std::string path_;
  std::string why_;
};

class NtfsMount {
 public:
  // Mounts the NTFS volume on `device` (or in an image file) through ntfs-3g.
  explicit NtfsMount(const std::string& device);
  ~NtfsMount();
  NtfsMount(const NtfsMount&) = delete;
  NtfsMount& operator=(const NtfsMount&) = delete;

  // The mount point; empty when nothing was mounted.
  const std::string& Path() const { return path_; }
  const std::string& Why() const { return why_; }

 private:
  TempDir scratch_;
  std::string path_;
  std::string why_;
};

}  // namespace tovrin::test

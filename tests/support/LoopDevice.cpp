/*
 * Attaches files to loop devices, adds partition nodes and mounts NTFS through ntfs-3g by running
 * the system tools through the shell. When a step cannot be done, the object records the reason in
 * why_ and leaves its path empty. Each path passed to a command goes through ShellQuoted.
 * Destructors undo only what succeeded: partition nodes go before the loop device, and the unmount
 * happens before the TempDir member is destroyed.
 */
#include "tests/support/LoopDevice.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tovrin::test {

namespace {

// Output is discarded; only an exit status of 0 counts as success.
bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Only stdout is captured, and trailing newlines are stripped, so "/dev/loop3\n" becomes
// "/dev/loop3".
std::string Output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"),
                                             ::pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Each single quote becomes '\'' (close the quoting, an escaped quote, reopen), so it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

LoopDevice::LoopDevice(const std::string& file, int64_t offset, int64_t sizeLimit) {
  if (::geteuid() != 0) {
    why_ = "loop devices need root";
    return;
  }
  if (::access("/dev/loop-control", F_OK) != 0) {
    why_ = "no loop devices here (/dev/loop-control is missing)";
    return;
  }
  std::string command = "losetup --find --show";
  if (offset > 0) command += " --offset " + std::to_string(offset);
  if (sizeLimit > 0) command += " --sizelimit " + std::to_string(sizeLimit);
  path_ = Output(command + " " + ShellQuoted(file));
  // losetup --show prints the device it chose. Any other output counts as failure, including the
  // empty output of a failed command.
  if (path_.rfind("/dev/loop", 0) != 0) {
    path_.clear();
    why_ = "losetup could not attach " + file;
  }
}

LoopDevice::~LoopDevice() {
  if (path_.empty()) return;
  // Partition nodes are removed before the device is detached; the results are ignored.
  Run("partx -d " + ShellQuoted(path_));
  Run("losetup -d " + ShellQuoted(path_));
}

bool LoopDevice::AddPartitionNodes() {
  if (path_.empty()) return false;
  // A zero exit from partx is not enough: the node for partition 1 must also exist.
  if (!Run("partx -a " + ShellQuoted(path_)) || ::access(PartitionPath(1).c_str(), F_OK) != 0) {
    why_ = "partx could not add partition nodes to " + path_;
    return false;
  }
  return true;
}

std::string LoopDevice::PartitionPath(int number) const {
  return path_ + "p" + std::to_string(number);
}

NtfsMount::NtfsMount(const std::string& device) {
  if (::geteuid() != 0) {
    why_ = "mounting needs root";
    return;
  }
  const std::string point = scratch_ / "mnt";
  if (!Run("mkdir " + ShellQuoted(point)) ||
      !Run("ntfs-3g " + ShellQuoted(device) + " " + ShellQuoted(point))) {
    why_ = "ntfs-3g could not mount " + device;
    return;
  }
  path_ = point;
}

NtfsMount::~NtfsMount() {
  if (path_.empty()) return;
  // Falls back to a lazy unmount when a plain one fails, so the mount point is detached before
  // scratch_ is removed.
  if (!Run("umount " + ShellQuoted(path_))) Run("umount -l " + ShellQuoted(path_));
}

}  // namespace tovrin::test

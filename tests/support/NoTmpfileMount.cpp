/*
 * Builds a small file system image in a scratch directory, mounts it, and gives out an empty
 * directory on it where O_TMPFILE fails. vfat through a loop mount is tried first and NTFS through
 * ntfs-3g second; the first one that formats and mounts is kept. The constructor then checks that
 * O_TMPFILE is really refused there. Any failure leaves Path() empty and Why() set, and the
 * destructor unmounts whenever some mount succeeded.
 */
#include "tests/support/NoTmpfileMount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tovrin::test {

namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

NoTmpfileMount::NoTmpfileMount(int megabytes) {
  if (::geteuid() != 0) {
    why_ = "mounting a scratch file system needs root";
    return;
  }
  const std::string image = scratch_ / "fs.img";
  mountPoint_ = scratch_ / "mnt";
  std::error_code error;
  std::filesystem::create_directory(mountPoint_, error);
  const std::string size = std::to_string(megabytes) + "M";
  const struct {
    const char* kind;
    std::string make;
    std::string mount;
  } ways[] = {
      {"vfat", "mkfs.vfat " + Quoted(image),
       "mount -o loop " + Quoted(image) + " " + Quoted(mountPoint_)},
      {"ntfs-3g", "mkntfs -F -Q -q " + Quoted(image),
       "ntfs-3g " + Quoted(image) + " " + Quoted(mountPoint_)},
  };
  // The image is deleted before each try so the second try formats a fresh file; truncate then
  // makes it the requested size.
  for (const auto& way : ways) {
    ::unlink(image.c_str());
    if (!Run("truncate -s " + size + " " + Quoted(image)) || !Run(way.make) || !Run(way.mount))
      continue;
    kind_ = way.kind;
    break;
  }
  if (kind_.empty()) {
    mountPoint_.clear();
    why_ = "neither vfat (mkfs.vfat, loop device) nor ntfs-3g (FUSE) could be mounted";
    return;
  }
  const std::string dir = mountPoint_ + "/out";
  // -2 marks a failed mkdir, which open never returns. Only open's -1, O_TMPFILE refused, leads to
  // a usable path.
  const int unnamed = ::mkdir(dir.c_str(), 0755) == 0
                          ? ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644)
                          : -2;
  // A file system that accepts O_TMPFILE stays mounted and is unmounted later, but Path() stays
  // empty so the test skips.
  if (unnamed >= 0) {
    ::close(unnamed);
    why_ = kind_ + " here has unnamed files after all";
    return;
  }
  if (unnamed == -2) {
    why_ = "cannot make a directory on the " + kind_ + " mount";
    return;
  }
  path_ = dir;
}

NoTmpfileMount::~NoTmpfileMount() {
  if (mountPoint_.empty()) return;
  // Falls back to a lazy unmount when a plain one fails, so scratch_ can be removed afterwards.
  if (!Run("umount " + Quoted(mountPoint_))) Run("umount -l " + Quoted(mountPoint_));
}

}  // namespace tovrin::test

#pragma once

// Where a restore's target directory lies, seen from the volume being read.
// Restoring onto the scanned volume itself destroys what is being restored:
// the file system there gives the new directory and files the first free
// records and clusters, which are the deleted files' own. Restoring onto
// another part of the same disk overwrites nothing, but adds writes to a
// disk that may be failing.
//
// Both sides are followed down to the bytes that hold them: a partition to
// its disk (its start and size from /sys/dev/block), a loop device to its
// backing file or device (offset, size limit), a device-mapper or md device
// to the devices under it (taken whole: their mapping is not read), and a
// FUSE or other file system without a device of its own (ntfs-3g) to the
// device or image file /proc/self/mountinfo names as its source.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/Volume.h"

namespace tovrin {

enum class TargetPlace {
  Elsewhere,   // nothing that holds the scanned volume is written
  SameDisk,    // another part of the disk that holds the scanned volume
  SameVolume,  // bytes of the scanned volume itself
};

struct TargetCheck {
  TargetPlace place = TargetPlace::Elsewhere;
  std::string detail;  // one English line: where the target lies and what it shares
};

// The place of targetDirectory (or of its nearest existing ancestor, for a
// directory still to be made) for a restore from `scanned`. Reads only the
// system's description of its storage; writes nothing. A volume read from an
// image file meets a target only through a file system mounted from that
// image (directly, or through a loop device).
// A field of /proc/self/mounts or mountinfo, which write space, tab, newline
// and backslash as \ooo.
std::string UnescapedMountField(std::string_view field);

TargetCheck CheckRestoreTarget(const VolumeSource& scanned, const std::string& targetDirectory);

// The parts CheckRestoreTarget is made of, for tests.

// A stretch of bytes held by a block device (by its device number) or a
// regular file (by its device and inode).
struct StorageStretch {
  bool isFile = false;
  uint64_t device = 0;  // st_rdev of a block device; st_dev of a file
  uint64_t inode = 0;   // a file's; 0 for a block device
  int64_t first = 0;
  int64_t length = -1;  // -1: to the end
  std::string name;     // "/dev/sdb", "/srv/disk.img": for the detail
};

// What holds the scanned volume, from its own device or file down.
std::vector<StorageStretch> StretchesOfVolume(const VolumeSource& volume);
// What the writes of a file system reach: its device, or its mount source,
// and (below a loop device's backing file) the file system that file is on.
std::vector<StorageStretch> StretchesOfFileSystem(uint64_t device);
// The verdict from both sides: SameVolume when a stretch of the target's
// shares bytes with one of the scanned volume's, SameDisk when they share
// only a block device.
TargetCheck CompareStretches(const std::vector<StorageStretch>& scanned,
                             const std::vector<StorageStretch>& target,
                             const std::string& targetDirectory);

}  // namespace tovrin

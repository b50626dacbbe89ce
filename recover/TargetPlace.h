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
// backing file (by device and inode, as the kernel reports them) or device
// (offset, size limit), however deep the stack, a device-mapper or md
// device to the devices under it (taken whole: their mapping is not read),
// and a FUSE or other file system without a device of its own (ntfs-3g) to
// the device or image file /proc/self/mountinfo names as its source.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/Volume.h"

namespace tovrin {

class HeldDirectory;

enum class TargetPlace {
  Elsewhere,   // nothing that holds the scanned volume is written
  SameDisk,    // another part of the disk that holds the scanned volume
  SameVolume,  // bytes of the scanned volume itself
};

struct TargetCheck {
  TargetPlace place = TargetPlace::Elsewhere;
  std::string detail;  // one English line: where the target lies and what it shares
};

// A field of /proc/self/mounts or mountinfo, which write space, tab, newline
// and backslash as \ooo.
std::string UnescapedMountField(std::string_view field);

// The place of a target directory for a restore from `scanned`: of the
// directory itself, or of the directory its missing folders would be made
// in (HeldDirectory::Existing; for one looked up as Missing::Fails that is
// missing, where `mkdir -p` would make it). Reads only the system's description of its
// storage; writes nothing. A volume read from an image file meets a target
// only through a file system mounted from that image (directly, or through
// a loop device).
TargetCheck CheckRestoreTarget(const VolumeSource& scanned, const HeldDirectory& target);
// The same for a path, looked up as `mkdir -p` would make it; for a look
// before anything is decided (what is written goes through a HeldDirectory
// checked itself).
TargetCheck CheckRestoreTarget(const VolumeSource& scanned, const std::string& targetDirectory);

// What a front end says and asks when a target lies near the scanned
// volume; MayRestoreInto decides when each is needed.
class TargetPlaceQuestions {
 public:
  virtual ~TargetPlaceQuestions() = default;
  // Another part of the scanned disk: true to write there all the same.
  virtual bool AcceptOnScannedDisk(const TargetCheck& check) = 0;
  // The scanned volume itself: nothing is written there; say why.
  virtual void Refused(const TargetCheck& check) = 0;
  // The scanned volume itself, written to as the user allowed: warn.
  virtual void WritingOnScannedVolume(const TargetCheck& /*check*/) {}
};

// The one rule for where a restore may write, for the window, the recovery
// worker and tovrin-cli alike: the scanned volume's own bytes never (unless
// allowSameVolume), another part of its disk when the front end's question
// is answered yes, anywhere else always. True: write there.
bool MayRestoreInto(const TargetCheck& check, bool allowSameVolume,
                    TargetPlaceQuestions& questions);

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

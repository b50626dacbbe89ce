#pragma once

// Read-only access to a raw volume: a block device or an image file, whole or
// a byte range of it (a partition its table names), read through a byte
// source (ntfs/ByteSource.h) of the kind the path holds.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ntfs/ByteSource.h"

namespace tovrin {

// A volume to open: a device or image file, whole or one partition of it.
struct VolumeSource {
  std::string path;     // the file name's bytes, never recoded
  int64_t offset = 0;   // first byte of the volume inside the device or image
  int64_t length = -1;  // bytes of the volume; -1: up to the end of the device or image
  int partition = 0;    // the partition's number as Linux numbers it; 0 for the whole path
  // Bytes of the path (its own byte numbers, not the volume's) known to be
  // unreadable: reads there fail as a bad disk's sectors do. Null for none.
  std::shared_ptr<const UnreadableRanges> unreadable = nullptr;
  // Bytes of the path whose reads fail as a failing disk's do, found only by
  // reading (WithFailingSectors): for trying that on an image. Null for none.
  std::shared_ptr<const UnreadableRanges> failing = nullptr;

  friend bool operator==(const VolumeSource&, const VolumeSource&) = default;
};

// An open volume: a byte source and the byte range of it that the volume is.
// Every read goes through the functions below, which add the offset and stop
// at the length, so nothing above them can read outside it. A copy shares the
// source: only the handle OpenVolume gave is closed.
struct VolumeHandle {
  ByteSource* source = nullptr;
  int64_t offset = 0;
  int64_t length = -1;  // -1: up to the end of the source

  friend bool operator==(const VolumeHandle&, const VolumeHandle&) = default;
};
inline constexpr VolumeHandle kInvalidVolume{};

// Opens an existing regular file or block device read-only (OpenByteSource),
// whole or the source's range, its known-unreadable bytes failing as bad
// sectors, a read that fails tried again a sector at a time
// (WithSectorRetry); never creates, never waits, never opens anything else.
// kInvalidVolume on failure, with errno saying why: the system's reason,
// kNotAVolumeKind, kDamagedContainer, or EINVAL for a negative offset or
// length.
VolumeHandle OpenVolume(const std::string& path);
VolumeHandle OpenVolume(const VolumeSource& source);
// Why an open failed, in one line: "not a regular file or block device" for
// kNotAVolumeKind, what is wrong for kDamagedContainer (the last such failure
// on this thread: ContainerErrorText), otherwise the system's text ("No such
// file or directory").
std::string OpenVolumeErrorText(int error);
// Sets the position of the next ReadVolume; a handle keeps its position. A
// negative position puts it at the end, so that the next read gets nothing.
void SeekVolume(VolumeHandle volume, int64_t position);
// Reads up to count bytes at the position and advances it. Loops over short
// reads until count or end of volume; returns the bytes read (fewer at the end
// of the volume or when an error cut the read short), -1 when an error came
// before any byte. Bytes not read are left as they were.
int64_t ReadVolume(VolumeHandle volume, void* buffer, int64_t count);
void CloseVolume(VolumeHandle volume);
// Positioned read that does not move the handle's position (pread); same
// result rule as ReadVolume.
int64_t ReadVolumeAt(VolumeHandle volume, int64_t position, void* buffer, int64_t count);
// Size of the volume in bytes: its range, cut where the device or image ends
// (image file size or block device size); -1 when unknown.
int64_t VolumeByteSize(VolumeHandle volume);
// The logical sector size of a block device (BLKSSZGET); 0 for anything else.
uint32_t DeviceSectorSize(VolumeHandle volume);
// The bytes [offset, offset + length) of an open volume as a volume of their
// own (length -1: to its end), cut to its range; it shares the volume's
// source and is never closed itself.
VolumeHandle VolumeRange(VolumeHandle volume, int64_t offset, int64_t length);
// The stretches of [position, position + count) of the volume known to be
// unreadable, in order, cut to it: the source's known-bad ranges, and what
// lies past the source's end or the volume's range. Empty for none.
std::vector<ByteRange> UnreadableBytes(VolumeHandle volume, int64_t position, int64_t count);
// The descriptor of a volume on a regular file or block device; -1 for
// other kinds of source.
int VolumeDescriptor(VolumeHandle volume);
// The stretches of the volume's source (the path's own byte numbers) that
// reads found unreadable since it was opened: sectors a failing disk gave
// up on. Sorted and merged; empty for none.
std::vector<ByteRange> FoundUnreadableBytes(VolumeHandle volume);

// Closes the volume when it leaves scope; keeps why it could not be opened.
class VolumeFile {
 public:
  explicit VolumeFile(const std::string& path) : VolumeFile(VolumeSource{path}) {}
  explicit VolumeFile(const VolumeSource& source)
      : handle_(OpenVolume(source)), error_(handle_ == kInvalidVolume ? errno : 0) {
    if (error_ != 0) errorText_ = OpenVolumeErrorText(error_);
  }
  ~VolumeFile() {
    if (handle_ != kInvalidVolume) CloseVolume(handle_);
  }
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;
  bool IsOpen() const { return handle_ != kInvalidVolume; }
  VolumeHandle Handle() const { return handle_; }
  // The errno of a failed open (0 when open), and its text.
  int Error() const { return error_; }
  std::string ErrorText() const { return errorText_; }

 private:
  VolumeHandle handle_;
  int error_;
  std::string errorText_;
};

}  // namespace tovrin

#pragma once

// Read-only access to a raw volume: a block device or an image file.

#include <cerrno>
#include <cstdint>
#include <string>

namespace tovrin {

using VolumeHandle = int;
inline constexpr VolumeHandle kInvalidVolume = -1;

// What errno holds after OpenVolume refused a path that names neither a
// regular file nor a block device (a FIFO, a directory, a terminal...).
inline constexpr int kNotAVolumeKind = ENOTBLK;

// Opens an existing regular file or block device read-only; never creates,
// never waits, never opens anything else. kInvalidVolume on failure, with
// errno saying why: the system's reason, or kNotAVolumeKind.
VolumeHandle OpenVolume(const std::string& path);
// Why an open failed, in one line: "not a regular file or block device" for
// kNotAVolumeKind, otherwise the system's text ("No such file or directory").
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
// Size of the volume in bytes (image file size or block device size); -1 when unknown.
int64_t VolumeByteSize(VolumeHandle volume);

// Closes the volume when it leaves scope; keeps why it could not be opened.
class VolumeFile {
 public:
  explicit VolumeFile(const std::string& path)
      : handle_(OpenVolume(path)), error_(handle_ == kInvalidVolume ? errno : 0) {}
  ~VolumeFile() {
    if (handle_ != kInvalidVolume) CloseVolume(handle_);
  }
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;
  bool IsOpen() const { return handle_ != kInvalidVolume; }
  VolumeHandle Handle() const { return handle_; }
  // The errno of a failed open (0 when open), and its text.
  int Error() const { return error_; }
  std::string ErrorText() const { return OpenVolumeErrorText(error_); }

 private:
  VolumeHandle handle_;
  int error_;
};

}  // namespace tovrin

#pragma once

// Read-only access to a raw volume: a block device or an image file.

#include <cstdint>
#include <string>

namespace tovrin {

using VolumeHandle = int;
inline constexpr VolumeHandle kInvalidVolume = -1;

// Opens an existing volume read-only (never creates); kInvalidVolume on failure.
VolumeHandle OpenVolume(const std::string& path);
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

// Closes the volume when it leaves scope.
class VolumeFile {
 public:
  explicit VolumeFile(const std::string& path) : handle_(OpenVolume(path)) {}
  ~VolumeFile() {
    if (handle_ != kInvalidVolume) CloseVolume(handle_);
  }
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;
  bool IsOpen() const { return handle_ != kInvalidVolume; }
  VolumeHandle Handle() const { return handle_; }

 private:
  VolumeHandle handle_;
};

}  // namespace tovrin

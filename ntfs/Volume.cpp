#include "ntfs/Volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tovrin {

namespace {

// One system call never moves more than this; larger counts loop.
constexpr int64_t kMaxChunk = int64_t{1} << 30;

// Repeats `step` (a read or pread of at most kMaxChunk bytes at `done`) until
// the count is met, the volume ends, or an error comes.
template <typename Step>
int64_t ReadLoop(int64_t count, Step step) {
  if (count <= 0) return 0;
  int64_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<size_t>(std::min(count - done, kMaxChunk));
    const ssize_t got = step(done, chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// The bytes of a read of `count` at `position` that lie inside the volume's range.
int64_t CountInRange(VolumeHandle volume, int64_t position, int64_t count) {
  if (volume.length < 0) return count;
  if (position >= volume.length) return 0;
  return std::min(count, volume.length - position);
}

// The descriptor's size: file size or block device size; -1 when unknown.
int64_t DescriptorSize(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  if (S_ISREG(info.st_mode)) return static_cast<int64_t>(info.st_size);
  if (S_ISBLK(info.st_mode)) {
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return -1;
    if (bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
    return static_cast<int64_t>(bytes);
  }
  return -1;
}

bool IsVolumeKind(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

}  // namespace

VolumeHandle OpenVolume(const std::string& path) { return OpenVolume(VolumeSource{path}); }

VolumeHandle OpenVolume(const VolumeSource& source) {
  const std::string& path = source.path;
  if (path.empty()) {
    errno = ENOENT;
    return kInvalidVolume;
  }
  if (source.offset < 0 || source.length < -1) {
    errno = EINVAL;
    return kInvalidVolume;
  }
  // Looked at before it is opened: opening a FIFO waits for a writer, and
  // opening some character devices does something of its own (a tape rewinds).
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return kInvalidVolume;
  if (!IsVolumeKind(info.st_mode)) {
    errno = kNotAVolumeKind;
    return kInvalidVolume;
  }
  int fd;
  do {
    // O_NONBLOCK: should the path turn into a FIFO after the look, the open
    // still returns at once, and the second look below refuses it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidVolume;
  int error = 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!IsVolumeKind(info.st_mode)) {
    error = kNotAVolumeKind;
  } else if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return kInvalidVolume;
  }
  const VolumeHandle volume{fd, source.offset, source.length};
  // A fresh descriptor stands at byte 0 of the device: ReadVolume starts at the volume's.
  SeekVolume(volume, 0);
  return volume;
}

std::string OpenVolumeErrorText(int error) {
  if (error == kNotAVolumeKind) return "not a regular file or block device";
  return std::strerror(error);
}

void SeekVolume(VolumeHandle volume, int64_t position) {
  if (volume.fd < 0) return;
  if (position >= 0 && position <= std::numeric_limits<int64_t>::max() - volume.offset) {
    ::lseek(volume.fd, static_cast<off_t>(volume.offset + position), SEEK_SET);
  } else if (volume.length >= 0 &&
             volume.length <= std::numeric_limits<int64_t>::max() - volume.offset) {
    ::lseek(volume.fd, static_cast<off_t>(volume.offset + volume.length), SEEK_SET);
  } else {
    ::lseek(volume.fd, 0, SEEK_END);
  }
}

int64_t ReadVolume(VolumeHandle volume, void* buffer, int64_t count) {
  if (volume.fd < 0 || buffer == nullptr) return -1;
  // Descriptors that cannot seek (a pipe) have no range to keep to.
  const off_t at = ::lseek(volume.fd, 0, SEEK_CUR);
  if (at >= 0) {
    // Before the range only if something else moved the descriptor: nothing then.
    if (at < volume.offset) return 0;
    count = CountInRange(volume, static_cast<int64_t>(at) - volume.offset, count);
  }
  auto* out = static_cast<char*>(buffer);
  return ReadLoop(count,
                  [&](int64_t done, size_t chunk) { return ::read(volume.fd, out + done, chunk); });
}

int64_t ReadVolumeAt(VolumeHandle volume, int64_t position, void* buffer, int64_t count) {
  if (volume.fd < 0 || buffer == nullptr || position < 0) return -1;
  count = CountInRange(volume, position, count);
  if (position > std::numeric_limits<int64_t>::max() - volume.offset) return 0;
  const int64_t start = volume.offset + position;
  auto* out = static_cast<char*>(buffer);
  return ReadLoop(count, [&](int64_t done, size_t chunk) -> ssize_t {
    if (done > std::numeric_limits<int64_t>::max() - start) return 0;
    return ::pread(volume.fd, out + done, chunk, static_cast<off_t>(start + done));
  });
}

void CloseVolume(VolumeHandle volume) {
  if (volume.fd >= 0) ::close(volume.fd);
}

int64_t VolumeByteSize(VolumeHandle volume) {
  if (volume.fd < 0) return -1;
  const int64_t device = DescriptorSize(volume.fd);
  if (device < 0) return volume.length;
  const int64_t present = device > volume.offset ? device - volume.offset : 0;
  return volume.length >= 0 ? std::min(volume.length, present) : present;
}

uint32_t DeviceSectorSize(VolumeHandle volume) {
  struct stat info {};
  if (volume.fd < 0 || ::fstat(volume.fd, &info) != 0 || !S_ISBLK(info.st_mode)) return 0;
  int size = 0;
  if (::ioctl(volume.fd, BLKSSZGET, &size) != 0 || size <= 0) return 0;
  return static_cast<uint32_t>(size);
}

}  // namespace tovrin

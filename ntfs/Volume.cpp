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

bool IsVolumeKind(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

}  // namespace

VolumeHandle OpenVolume(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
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
  return fd;
}

std::string OpenVolumeErrorText(int error) {
  if (error == kNotAVolumeKind) return "not a regular file or block device";
  return std::strerror(error);
}

void SeekVolume(VolumeHandle volume, int64_t position) {
  if (volume < 0) return;
  if (position < 0) {
    ::lseek(volume, 0, SEEK_END);
    return;
  }
  ::lseek(volume, static_cast<off_t>(position), SEEK_SET);
}

int64_t ReadVolume(VolumeHandle volume, void* buffer, int64_t count) {
  if (volume < 0 || buffer == nullptr) return -1;
  auto* out = static_cast<char*>(buffer);
  return ReadLoop(count,
                  [&](int64_t done, size_t chunk) { return ::read(volume, out + done, chunk); });
}

int64_t ReadVolumeAt(VolumeHandle volume, int64_t position, void* buffer, int64_t count) {
  if (volume < 0 || buffer == nullptr || position < 0) return -1;
  auto* out = static_cast<char*>(buffer);
  return ReadLoop(count, [&](int64_t done, size_t chunk) -> ssize_t {
    if (done > std::numeric_limits<int64_t>::max() - position) return 0;
    return ::pread(volume, out + done, chunk, static_cast<off_t>(position + done));
  });
}

void CloseVolume(VolumeHandle volume) {
  if (volume >= 0) ::close(volume);
}

int64_t VolumeByteSize(VolumeHandle volume) {
  struct stat info {};
  if (volume < 0 || ::fstat(volume, &info) != 0) return -1;
  if (S_ISREG(info.st_mode)) return static_cast<int64_t>(info.st_size);
  if (S_ISBLK(info.st_mode)) {
    uint64_t bytes = 0;
    if (::ioctl(volume, BLKGETSIZE64, &bytes) != 0) return -1;
    if (bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
    return static_cast<int64_t>(bytes);
  }
  return -1;
}

}  // namespace tovrin

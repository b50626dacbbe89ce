#include "ntfs/ByteSource.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace tovrin {

namespace {

bool IsVolumeKind(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

// A regular file or a block device, read with pread.
class FileSource final : public ByteSource {
 public:
  FileSource(int fd, int64_t size, uint32_t sectorSize)
      : fd_(fd), size_(size), sectorSize_(sectorSize) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int64_t ReadAt(int64_t position, void* buffer, int64_t count) override {
    if (position < 0 || count < 0) {
      errno = EINVAL;
      return -1;
    }
    return ::pread(fd_, buffer, static_cast<size_t>(count), static_cast<off_t>(position));
  }
  int64_t Size() const override { return size_; }
  uint32_t SectorSize() const override { return sectorSize_; }
  int Descriptor() const override { return fd_; }

 private:
  int fd_;
  int64_t size_;
  uint32_t sectorSize_;
};

// The file size or block device size; -1 when unknown.
int64_t DescriptorSize(int fd, const struct stat& info) {
  if (S_ISREG(info.st_mode)) return static_cast<int64_t>(info.st_size);
  uint64_t bytes = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return -1;
  if (bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
  return static_cast<int64_t>(bytes);
}

uint32_t DeviceSectorSize(int fd, const struct stat& info) {
  if (!S_ISBLK(info.st_mode)) return 0;
  int size = 0;
  if (::ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0) return 0;
  return static_cast<uint32_t>(size);
}

// Another source whose known-bad ranges fail as a bad disk's sectors do.
class UnreadableRangesSource final : public ByteSource {
 public:
  UnreadableRangesSource(std::unique_ptr<ByteSource> base,
                         std::shared_ptr<const UnreadableRanges> ranges)
      : base_(std::move(base)), ranges_(std::move(ranges)) {}

  int64_t ReadAt(int64_t position, void* buffer, int64_t count) override {
    if (position < 0 || count < 0) {
      errno = EINVAL;
      return -1;
    }
    const int64_t end = count > std::numeric_limits<int64_t>::max() - position
                            ? std::numeric_limits<int64_t>::max()
                            : position + count;
    const std::span<const ByteRange> bad = ranges_->Overlapping(position, end);
    if (!bad.empty()) {
      if (bad.front().begin <= position) {
        errno = EIO;
        return -1;
      }
      count = bad.front().begin - position;
    }
    return base_->ReadAt(position, buffer, count);
  }
  int64_t Size() const override { return base_->Size(); }
  uint32_t SectorSize() const override { return base_->SectorSize(); }
  void AppendUnreadable(int64_t begin, int64_t end, std::vector<ByteRange>& out) const override {
    base_->AppendUnreadable(begin, end, out);
    const std::span<const ByteRange> own = ranges_->Overlapping(begin, end);
    out.insert(out.end(), own.begin(), own.end());
  }
  // None: what is read through it would not fail where it must.
  int Descriptor() const override { return -1; }

 private:
  std::unique_ptr<ByteSource> base_;
  std::shared_ptr<const UnreadableRanges> ranges_;
};

}  // namespace

UnreadableRanges::UnreadableRanges(std::vector<ByteRange> ranges) {
  std::erase_if(ranges, [](const ByteRange& r) { return r.begin < 0 || r.end <= r.begin; });
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  for (const ByteRange& r : ranges) {
    if (!ranges_.empty() && r.begin <= ranges_.back().end) {
      ranges_.back().end = std::max(ranges_.back().end, r.end);
    } else {
      ranges_.push_back(r);
    }
  }
}

std::span<const ByteRange> UnreadableRanges::Overlapping(int64_t begin, int64_t end) const {
  if (end <= begin) return {};
  // The first range that ends after begin, up to the first that begins at end or later.
  const auto first = std::upper_bound(ranges_.begin(), ranges_.end(), begin,
                                      [](int64_t at, const ByteRange& r) { return at < r.end; });
  auto last = first;
  while (last != ranges_.end() && last->begin < end) ++last;
  return {first, last};
}

void ByteSource::AppendUnreadable(int64_t, int64_t, std::vector<ByteRange>&) const {}

std::unique_ptr<ByteSource> OpenByteSource(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // Looked at before it is opened: opening a FIFO waits for a writer, and
  // opening some character devices does something of its own (a tape rewinds).
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return nullptr;
  if (!IsVolumeKind(info.st_mode)) {
    errno = kNotAVolumeKind;
    return nullptr;
  }
  int fd;
  do {
    // O_NONBLOCK: should the path turn into a FIFO after the look, the open
    // still returns at once, and the second look below refuses it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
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
    return nullptr;
  }
  // Containers are told apart here, by their first bytes, before a file is
  // taken for raw bytes; each is one more ByteSource.
  return std::make_unique<FileSource>(fd, DescriptorSize(fd, info), DeviceSectorSize(fd, info));
}

std::unique_ptr<ByteSource> WithUnreadableRanges(std::unique_ptr<ByteSource> base,
                                                 std::shared_ptr<const UnreadableRanges> ranges) {
  if (!base || !ranges || ranges->All().empty()) return base;
  return std::make_unique<UnreadableRangesSource>(std::move(base), std::move(ranges));
}

}  // namespace tovrin

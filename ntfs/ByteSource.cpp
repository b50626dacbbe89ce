#include "ntfs/ByteSource.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "ntfs/ContainerSource.h"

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
  std::vector<ByteRange> FoundUnreadable() const override { return base_->FoundUnreadable(); }
  const char* FoundUnreadableCause() const override { return base_->FoundUnreadableCause(); }

 private:
  std::unique_ptr<ByteSource> base_;
  std::shared_ptr<const UnreadableRanges> ranges_;
};

// Another source whose reads that touch the given ranges fail whole, as a
// failing disk's large reads do; nothing says beforehand where.
class FailingSectorsSource final : public ByteSource {
 public:
  FailingSectorsSource(std::unique_ptr<ByteSource> base,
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
    if (!ranges_->Overlapping(position, end).empty()) {
      ++failedReads;
      errno = EIO;
      return -1;
    }
    return base_->ReadAt(position, buffer, count);
  }
  int64_t Size() const override { return base_->Size(); }
  uint32_t SectorSize() const override { return base_->SectorSize(); }
  void AppendUnreadable(int64_t begin, int64_t end, std::vector<ByteRange>& out) const override {
    base_->AppendUnreadable(begin, end, out);
  }
  int Descriptor() const override { return -1; }
  std::vector<ByteRange> FoundUnreadable() const override { return base_->FoundUnreadable(); }
  const char* FoundUnreadableCause() const override { return base_->FoundUnreadableCause(); }

  std::atomic<int64_t> failedReads{0};

 private:
  std::unique_ptr<ByteSource> base_;
  std::shared_ptr<const UnreadableRanges> ranges_;
};

// Adds [begin, end) to sorted, merged ranges.
void AddRange(std::vector<ByteRange>& ranges, ByteRange range) {
  auto at =
      std::lower_bound(ranges.begin(), ranges.end(), range,
                       [](const ByteRange& a, const ByteRange& b) { return a.end < b.begin; });
  auto last = at;
  while (last != ranges.end() && last->begin <= range.end) {
    range.begin = std::min(range.begin, last->begin);
    range.end = std::max(range.end, last->end);
    ++last;
  }
  at = ranges.erase(at, last);
  ranges.insert(at, range);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  return b > std::numeric_limits<int64_t>::max() - a ? std::numeric_limits<int64_t>::max() : a + b;
}

// How far past the first sector that fails a retry goes on looking for more.
constexpr int64_t kLookPast = 64 * 1024;

// Another source whose failed reads are tried once more a sector at a time.
class SectorRetrySource final : public ByteSource {
 public:
  explicit SectorRetrySource(std::unique_ptr<ByteSource> base) : base_(std::move(base)) {
    sector_ = base_->SectorSize() > 0 ? base_->SectorSize() : 512;
  }

  int64_t ReadAt(int64_t position, void* buffer, int64_t count) override {
    if (position < 0 || count < 0) {
      errno = EINVAL;
      return -1;
    }
    const int64_t end = count > std::numeric_limits<int64_t>::max() - position
                            ? std::numeric_limits<int64_t>::max()
                            : position + count;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto bad = std::upper_bound(found_.begin(), found_.end(), position,
                                        [](int64_t at, const ByteRange& r) { return at < r.end; });
      if (bad != found_.end() && bad->begin < end) {
        if (bad->begin <= position) {
          errno = EIO;
          return -1;
        }
        count = bad->begin - position;
      }
    }
    const int64_t got = base_->ReadAt(position, buffer, count);
    if (got >= 0 || errno != EIO) return got;
    return RetryBySector(position, static_cast<char*>(buffer), count);
  }
  int64_t Size() const override { return base_->Size(); }
  uint32_t SectorSize() const override { return base_->SectorSize(); }
  void AppendUnreadable(int64_t begin, int64_t end, std::vector<ByteRange>& out) const override {
    base_->AppendUnreadable(begin, end, out);
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const ByteRange& r : found_)
      if (r.end > begin && r.begin < end) out.push_back(r);
  }
  int Descriptor() const override { return base_->Descriptor(); }
  std::vector<ByteRange> FoundUnreadable() const override {
    std::vector<ByteRange> all = base_->FoundUnreadable();
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const ByteRange& r : found_) AddRange(all, r);
    return all;
  }
  const char* FoundUnreadableCause() const override {
    return base_->FoundUnreadable().empty() ? "read errors" : base_->FoundUnreadableCause();
  }

 private:
  // Reads [position, position + count) a sector at a time: the bytes up to
  // the first sector that fails go into the buffer; that sector, and those
  // that fail in the stretch after it (kLookPast), join the ranges found,
  // so that the reads after this one do not fail on them whole again.
  int64_t RetryBySector(int64_t position, char* out, int64_t count) {
    std::vector<char> spare(sector_);
    int64_t done = 0;     // bytes given, all before the first bad sector
    bool failed = false;  // a sector of the range failed
    int64_t at = position;
    const int64_t end = position + count;
    const int64_t size = base_->Size();
    int64_t lookUntil = end;
    while (at < lookUntil) {
      const int64_t sectorBegin = at - at % sector_;
      const int64_t stop = std::min(end, sectorBegin + sector_);
      char* into = failed ? spare.data() : out + (at - position);
      const int64_t got = base_->ReadAt(at, into, stop - at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EIO) {
        if (failed || done > 0) break;
        return -1;
      }
      if (got <= 0) {
        if (got == 0) break;  // the end of the source
        int64_t sectorEnd = sectorBegin + sector_;
        if (size >= 0) sectorEnd = std::min(sectorEnd, std::max(size, sectorBegin + 1));
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          AddRange(found_, {sectorBegin, sectorEnd});
        }
        if (!failed) lookUntil = std::min(end, SaturatingAdd(stop, kLookPast));
        failed = true;
        at = stop;
        continue;
      }
      if (!failed) done += got;
      at += got;
    }
    if (done > 0) return done;
    if (failed) {
      errno = EIO;
      return -1;
    }
    return 0;
  }

  std::unique_ptr<ByteSource> base_;
  int64_t sector_;
  mutable std::mutex mutex_;
  std::vector<ByteRange> found_;  // sorted, merged
};

thread_local std::string containerErrorText;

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
  // Containers are told apart here, by their bytes, before a file is taken
  // for raw bytes; each is one more ByteSource.
  const ContainerKind kind = ContainerKindOf(path, fd, info);
  if (kind != ContainerKind::Raw) {
    ::close(fd);
    return OpenContainer(path, kind);
  }
  return std::make_unique<FileSource>(fd, DescriptorSize(fd, info), DeviceSectorSize(fd, info));
}

const std::string& ContainerErrorText() { return containerErrorText; }

void SetContainerErrorText(std::string text) { containerErrorText = std::move(text); }

std::unique_ptr<ByteSource> WithSectorRetry(std::unique_ptr<ByteSource> base) {
  if (!base) return base;
  return std::make_unique<SectorRetrySource>(std::move(base));
}

std::unique_ptr<ByteSource> WithFailingSectors(std::unique_ptr<ByteSource> base,
                                               std::shared_ptr<const UnreadableRanges> ranges) {
  if (!base || !ranges || ranges->All().empty()) return base;
  return std::make_unique<FailingSectorsSource>(std::move(base), std::move(ranges));
}

std::unique_ptr<ByteSource> WithUnreadableRanges(std::unique_ptr<ByteSource> base,
                                                 std::shared_ptr<const UnreadableRanges> ranges) {
  if (!base || !ranges || ranges->All().empty()) return base;
  return std::make_unique<UnreadableRangesSource>(std::move(base), std::move(ranges));
}

}  // namespace tovrin

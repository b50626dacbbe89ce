/*
 * Recognizes which disk container a path holds and opens it as a read-only ByteSource.
 * ContainerKindOf decides from the file's first or last bytes, then from a sibling piece name.
 * OpenContainer hands the path to the matching Open, which checks the container's other files
 * itself before the library touches them and fails through Damaged, setting ContainerErrorText and
 * errno kDamagedContainer. Library-backed sources derive from LockedSource, which clamps each
 * request and runs ReadLocked under one mutex per source. SplitSource maps positions onto pieces
 * laid end to end and keeps at most kOpenPieces descriptors open; the libewf source also learns
 * bad chunks while reading and stops later reads short of them.
 */
#include "ntfs/ContainerSource.h"

#include <fcntl.h>
#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin {

namespace {

// One read of a library never asks for more than this; ReadVolume loops.
constexpr int64_t kMaxLibraryRead = int64_t{16} << 20;

// Split pieces kept open at once; the others are opened when read.
constexpr size_t kOpenPieces = 32;

// The last segment of a name after its last '/'.
std::string_view BaseName(std::string_view path) {
  // With no slash the whole name is returned; "a/b.E01" gives "b.E01", and a name ending in a
  // slash gives an empty view.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The directory to look beside a file in: "disk.vmdk" gives ".", "/disk.vmdk" gives "/",
// "vm/disk.vmdk" gives "vm".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens a regular file read-only without waiting on a FIFO or taking a
// terminal; -1 with errno set (kNotAVolumeKind for anything but a regular file).
int OpenRegularFile(const std::string& path) {
  // The stat before opening keeps a FIFO or device from ever being opened; O_NONBLOCK covers a
  // path swapped for a FIFO between the stat and the open, and the fstat below checks what was
  // actually opened.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) {
    errno = kNotAVolumeKind;
    return -1;
  }
  int fd;
  do {
    // Retried only when a signal interrupts the open; any other failure leaves errno for the
    // caller.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // Non-blocking mode is cleared once the file is known to be regular, so later reads on the
  // descriptor are plain blocking reads.
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // A failed fstat leaves the earlier stat's regular mode in info, so its own errno is kept;
    // only an opened file that is not regular becomes kNotAVolumeKind.
    const int error = S_ISREG(info.st_mode) ? errno : kNotAVolumeKind;
    ::close(fd);
    // Saved before close, which may overwrite errno.
    errno = error;
    return -1;
  }
  return fd;
}

// Whether a path names a regular file; the libraries are handed no other
// kind (opening a FIFO would wait for a writer).
bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Fails an open as a damaged container, saying what is wrong.
std::nullptr_t Damaged(std::string text) {
  // Returning nullptr lets each Open write return Damaged(...) where a std::unique_ptr is
  // expected.
  SetContainerErrorText(std::move(text));
  errno = kDamagedContainer;
  return nullptr;
}

// The most telling line of a libyal error: its backtrace lists the failing
// calls from the innermost out; the innermost names the cause. The function
// name each line starts with is left out.
template <typename Error>
std::string LibraryErrorText(Error*& error, int (*backtrace)(Error*, char*, size_t),
                             void (*release)(Error**)) {
  // The error is taken by reference so it is freed and nulled here; each Open's why lambda reuses
  // one error variable across several library calls, which needs it null again afterward.
  if (error == nullptr) return "unknown error";
  std::vector<char> text(4096, '\0');
  std::string line;
  if (backtrace(error, text.data(), text.size()) > 0) {
    // Forces termination in case the backtrace filled the whole buffer.
    text.back() = '\0';
    std::string_view all(text.data());
    line = std::string(all.substr(0, all.find('\n')));
  }
  release(&error);
  error = nullptr;
  // Drops a leading "name: " only when the part before the colon has no space, so "open_file:
  // unable to open file." becomes "unable to open file", while "unable to read: x" keeps its text.
  const size_t colon = line.find(": ");
  if (colon != std::string::npos && line.find(' ') > colon) line.erase(0, colon + 2);
  // Trailing full stops, spaces and carriage returns are trimmed so the text reads well after a
  // prefix such as "QCOW: ".
  while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r'))
    line.pop_back();
  return line.empty() ? "unknown error" : line;
}

// A source read through a library's handle, one read at a time.
class LockedSource : public ByteSource {
 public:
  // Checks and clamping happen before the lock, so empty or out-of-range requests never wait. With
  // size_ 100, position 90 and count 50, only 10 bytes are asked of the library; a request above
  // kMaxLibraryRead is cut to it and comes back short.
  int64_t ReadAt(int64_t position, void* buffer, int64_t count) final {
    if (position < 0 || count < 0) {
      errno = EINVAL;
      return -1;
    }
    // At or past the end is end of data (0), not an error.
    if (position >= size_ || count == 0) return 0;
    count = std::min({count, size_ - position, kMaxLibraryRead});
    const std::lock_guard<std::mutex> lock(mutex_);
    return ReadLocked(position, buffer, count);
  }
  int64_t Size() const final { return size_; }
  // Reports both what the container recorded at acquisition (known_, filtered by its own overlap
  // query) and what reading has found so far, keeping only ranges that meet the half-open span
  // [begin, end).
  void AppendUnreadable(int64_t begin, int64_t end, std::vector<ByteRange>& out) const final {
    if (known_) {
      const std::span<const ByteRange> own = known_->Overlapping(begin, end);
      out.insert(out.end(), own.begin(), own.end());
    }
    for (const ByteRange& r : FoundUnreadable())
      if (r.end > begin && r.begin < end) out.push_back(r);
  }

 protected:
  // Reads count (> 0) bytes inside the source; -1 with errno EIO when the
  // library cannot.
  virtual int64_t ReadLocked(int64_t position, void* buffer, int64_t count) = 0;

  // Set by each Open from the library's media size; reads past it never reach ReadLocked.
  int64_t size_ = 0;
  // What the container itself says could not be had (an acquisition's read errors).
  std::unique_ptr<UnreadableRanges> known_;

 private:
  std::mutex mutex_;
};

// ---- EnCase (libewf)

class EwfSource final : public LockedSource {
 public:
  // Open may fail before the handle is initialized; the discarded source's destructor then finds
  // handle_ null and does nothing.
  ~EwfSource() override {
    if (handle_ != nullptr) {
      libewf_handle_close(handle_, nullptr);
      libewf_handle_free(&handle_, nullptr);
    }
  }

  static std::unique_ptr<ByteSource> Open(const std::string& path) {
    auto source = std::make_unique<EwfSource>();
    libewf_error_t* error = nullptr;
    auto why = [&error] {
      return LibraryErrorText(error, &libewf_error_backtrace_sprint, &libewf_error_free);
    };
    char** names = nullptr;
    int count = 0;
    std::vector<std::string> segments;
    // The glob lists every segment file of the set from the given name.
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) ==
        1) {
      for (int i = 0; i < count; ++i) segments.emplace_back(names[i]);
      libewf_glob_free(names, count, nullptr);
    } else {
      // A name the glob does not know (no .E01 ending): the one file.
      if (error != nullptr) libewf_error_free(&error);
      segments.push_back(path);
    }
    // Every segment is checked before any is handed to the library, so it is never given a FIFO or
    // device.
    for (const std::string& segment : segments) {
      if (!IsRegularFile(segment))
        return Damaged("segment " + std::string(BaseName(segment)) + " is not a regular file");
    }
    // These pointers point into segments' strings, which must stay alive and unchanged until
    // libewf_handle_open returns.
    std::vector<char*> pointers;
    for (std::string& segment : segments) pointers.push_back(segment.data());
    if (libewf_handle_initialize(&source->handle_, &error) != 1)
      return Damaged("EnCase image: " + why());
    if (libewf_handle_open(source->handle_, pointers.data(), static_cast<int>(pointers.size()),
                           LIBEWF_OPEN_READ, &error) != 1) {
      const std::string library = why();
      // A problem found in the segments' own ends is preferred because it names the segment; the
      // library's text is the fallback.
      return Damaged(SegmentProblem(segments).value_or("EnCase image: " + library));
    }
    // A segment missing at the end, or one cut short, still opens: the
    // library reads zeros for what it lacks and counts it a checksum error.
    if (libewf_handle_segment_files_corrupted(source->handle_, nullptr) == 1) {
      return Damaged(SegmentProblem(segments).value_or(
          "EnCase image: its segments are damaged or one is missing"));
    }
    size64_t media = 0;
    // A media size beyond int64_t is refused because every ByteSource position is an int64_t.
    if (libewf_handle_get_media_size(source->handle_, &media, &error) != 1 ||
        media > static_cast<size64_t>(std::numeric_limits<int64_t>::max()))
      return Damaged("EnCase image: " + why());
    source->size_ = static_cast<int64_t>(media);
    // When the library gives no sector size, or zero, 512 is used so the sector-to-byte arithmetic
    // in NoteChecksumErrors never divides by zero.
    if (libewf_handle_get_bytes_per_sector(source->handle_, &source->bytesPerSector_, nullptr) !=
            1 ||
        source->bytesPerSector_ == 0)
      source->bytesPerSector_ = 512;
    // Built only after size_ is set, since AcquiryErrors clips each range to it.
    source->known_ = std::make_unique<UnreadableRanges>(source->AcquiryErrors());
    return source;
  }

  // Returns a copy under checksumMutex_, because a read on another thread may be replacing
  // badChunks_ in NoteChecksumErrors; AppendUnreadable calls this without the read lock.
  std::vector<ByteRange> FoundUnreadable() const override {
    const std::lock_guard<std::mutex> lock(checksumMutex_);
    return badChunks_;
  }
  const char* FoundUnreadableCause() const override { return "checksum errors"; }

 private:
  // What is wrong with the segments, when their ends say: every segment but
  // the last ends in a "next" section, the last in a "done" one (EWF1; an
  // Ex01's segments are not looked at).
  static std::optional<std::string> SegmentProblem(const std::vector<std::string>& segments) {
    // Each segment's 16 bytes at kSectionBytes from its end are read as a zero-padded section type
    // name.
    constexpr int64_t kSectionBytes = 76;
    for (size_t i = 0; i < segments.size(); ++i) {
      const int fd = OpenRegularFile(segments[i]);
      // A segment that cannot be opened gives no verdict here, so the library's message is used
      // instead.
      if (fd < 0) return std::nullopt;
      struct stat info {};
      char type[16] = {};
      const bool read = ::fstat(fd, &info) == 0 && info.st_size >= kSectionBytes &&
                        ::pread(fd, type, sizeof type, info.st_size - kSectionBytes) ==
                            static_cast<ssize_t>(sizeof type);
      ::close(fd);
      const std::string_view section(type, ::strnlen(type, sizeof type));
      const std::string name(BaseName(segments[i]));
      if (!read || (section != "next" && section != "done"))
        return "EnCase image: segment " + name + " is damaged (cut short or overwritten)";
      if (section == "done" && i + 1 < segments.size())
        return std::nullopt;  // not the usual set; the library says more
      // A "next" at the last segment means the set goes on: with disk.E03 last, the message names
      // disk.E04 as missing.
      if (section == "next" && i + 1 == segments.size()) {
        const std::optional<std::string> next = NextSegmentName(segments[i]);
        return "EnCase image: segment " + (next ? *next : "after " + name) +
               " is missing (the image goes on after " + name + ")";
      }
    }
    return std::nullopt;
  }

  // E01 -> E02 ... E99; nullopt past that (EAA... is not named here).
  static std::optional<std::string> NextSegmentName(const std::string& segment) {
    // Only the final two characters are checked as digits: "disk.E09" gives "disk.E10", while
    // "disk.E99" and "disk.Ex01" give nullopt, the latter because its extension is four characters
    // long.
    std::string next(BaseName(segment));
    const size_t dot = next.rfind('.');
    if (dot == std::string::npos || next.size() - dot != 4) return std::nullopt;
    const char tens = next[dot + 2], ones = next[dot + 3];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9' || (tens == '9' && ones == '9'))
      return std::nullopt;
    const int number = (tens - '0') * 10 + (ones - '0') + 1;
    next[dot + 2] = static_cast<char>('0' + number / 10);
    next[dot + 3] = static_cast<char>('0' + number % 10);
    return next;
  }

  // Turns each recorded sector run into a half-open byte range clipped to size_. limit is the
  // sector after the one holding the last byte: with size_ 1000 and 512-byte sectors limit is 2,
  // so an error at sector 1 for 5 sectors becomes [512, 1000), and one starting at sector 2 or
  // later is dropped.
  std::vector<ByteRange> AcquiryErrors() {
    std::vector<ByteRange> ranges;
    uint32_t bytesPerSector = 0;
    uint32_t count = 0;
    if (libewf_handle_get_bytes_per_sector(handle_, &bytesPerSector, nullptr) != 1 ||
        bytesPerSector == 0 ||
        libewf_handle_get_number_of_acquiry_errors(handle_, &count, nullptr) != 1)
      return ranges;
    // An entry the library cannot return is skipped, not treated as a failure of the whole list.
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t first = 0, sectors = 0;
      if (libewf_handle_get_acquiry_error(handle_, i, &first, &sectors, nullptr) != 1) continue;
      const uint64_t limit = static_cast<uint64_t>(size_) / bytesPerSector + 1;
      if (first >= limit) continue;
      sectors = std::min(sectors, limit - first);
      ranges.push_back({static_cast<int64_t>(first * bytesPerSector),
                        std::min(size_, static_cast<int64_t>((first + sectors) * bytesPerSector))});
    }
    return ranges;
  }

  // A chunk whose checksum fails is read as the library has it, and a
  // checksum error noted: the read fails there, as on a bad sector, and the
  // chunk is known to be unreadable from then on.
  int64_t ReadLocked(int64_t position, void* buffer, int64_t count) override {
    // A request that starts inside a known bad chunk fails with EIO at once; one that reaches a
    // bad chunk later is shortened to end just before it.
    if (const int64_t before = BadChunkBefore(position, count); before >= 0) {
      if (before == 0) {
        errno = EIO;
        return -1;
      }
      count = before;
    }
    libewf_error_t* error = nullptr;
    const ssize_t got = libewf_handle_read_random(handle_, buffer, static_cast<size_t>(count),
                                                  static_cast<off64_t>(position), &error);
    // The library's error detail is discarded; only a negative count is reported, as EIO.
    if (error != nullptr) libewf_error_free(&error);
    if (got < 0) {
      errno = EIO;
      return -1;
    }
    // The read itself may have hit chunks whose checksum fails; those are fetched now and the
    // result is cut again, so no byte of a bad chunk is returned. With a 65536-byte read at 0 and
    // a new bad chunk at 32768, 32768 bytes come back and the next read at 32768 fails with EIO.
    NoteChecksumErrors();
    if (const int64_t before = BadChunkBefore(position, got); before >= 0) {
      if (before == 0) {
        errno = EIO;
        return -1;
      }
      return before;
    }
    return got;
  }

  // The bytes from `position` before the first bad chunk inside count; -1
  // when there is none there.
  int64_t BadChunkBefore(int64_t position, int64_t count) const {
    // upper_bound with at < r.end finds the first range ending after position, skipping ranges
    // wholly before it; this needs badChunks_ sorted. With a bad range [4096, 8192): position 0
    // and count 10000 give 4096, position 5000 gives 0, and position 0 with count 4096 gives -1.
    const std::lock_guard<std::mutex> lock(checksumMutex_);
    const auto bad = std::upper_bound(badChunks_.begin(), badChunks_.end(), position,
                                      [](int64_t at, const ByteRange& r) { return at < r.end; });
    if (bad == badChunks_.end() || bad->begin >= position + count) return -1;
    return std::max<int64_t>(0, bad->begin - position);
  }

  // Entries the library lists past checksumErrorsSeen_ are taken as new; they are converted to
  // byte ranges as in AcquiryErrors and merged with the old ones.
  void NoteChecksumErrors() {
    uint32_t count = 0;
    if (libewf_handle_get_number_of_checksum_errors(handle_, &count, nullptr) != 1 ||
        count <= checksumErrorsSeen_)
      return;
    std::vector<ByteRange> ranges;
    for (uint32_t i = checksumErrorsSeen_; i < count; ++i) {
      uint64_t first = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, i, &first, &sectors, nullptr) != 1) continue;
      const uint64_t limit = static_cast<uint64_t>(size_) / bytesPerSector_ + 1;
      if (first >= limit) continue;
      sectors = std::min(sectors, limit - first);
      ranges.push_back(
          {static_cast<int64_t>(first * bytesPerSector_),
           std::min(size_, static_cast<int64_t>((first + sectors) * bytesPerSector_))});
    }
    // checksumErrorsSeen_ is touched only here, under LockedSource's read lock, so it needs no
    // lock of its own; badChunks_ does, because FoundUnreadable reads it without the read lock.
    checksumErrorsSeen_ = count;
    const std::lock_guard<std::mutex> lock(checksumMutex_);
    ranges.insert(ranges.end(), badChunks_.begin(), badChunks_.end());
    const UnreadableRanges merged(std::move(ranges));
    // The merge keeps badChunks_ sorted and merged, which BadChunkBefore's binary search depends
    // on.
    badChunks_.assign(merged.All().begin(), merged.All().end());
  }

  uint32_t bytesPerSector_ = 512;
  uint32_t checksumErrorsSeen_ = 0;
  // Mutable so the const FoundUnreadable and BadChunkBefore can lock it.
  mutable std::mutex checksumMutex_;
  std::vector<ByteRange> badChunks_;  // sorted, merged: chunks whose checksum failed
  libewf_handle_t* handle_ = nullptr;
};

// ---- VHD and VHDX (libvhdi)

class VhdiSource final : public LockedSource {
 public:
  ~VhdiSource() override {
    if (file_ != nullptr) {
      libvhdi_file_close(file_, nullptr);
      libvhdi_file_free(&file_, nullptr);
    }
  }

  // kind only labels the messages, "VHD" or "VHDX"; one library opens both. A differencing disk is
  // refused before its size is read.
  static std::unique_ptr<ByteSource> Open(const std::string& path, const char* kind) {
    auto source = std::make_unique<VhdiSource>();
    libvhdi_error_t* error = nullptr;
    auto why = [&error, kind] {
      return std::string(kind) + ": " +
             LibraryErrorText(error, &libvhdi_error_backtrace_sprint, &libvhdi_error_free);
    };
    if (libvhdi_file_initialize(&source->file_, &error) != 1 ||
        libvhdi_file_open(source->file_, path.c_str(), LIBVHDI_OPEN_READ, &error) != 1)
      return Damaged(why());
    uint32_t type = 0;
    if (libvhdi_file_get_disk_type(source->file_, &type, &error) != 1) return Damaged(why());
    if (type == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
      return Damaged(std::string(kind) +
                     ": a differencing disk, which holds only what changed since its parent "
                     "disk; open the parent, or merge them first (qemu-img convert)");
    }
    size64_t media = 0;
    if (libvhdi_file_get_media_size(source->file_, &media, &error) != 1 ||
        media > static_cast<size64_t>(std::numeric_limits<int64_t>::max()))
      return Damaged(why());
    source->size_ = static_cast<int64_t>(media);
    return source;
  }

 private:
  // Nothing is tracked here: any negative count from the library becomes EIO, and a short count is
  // passed through.
  int64_t ReadLocked(int64_t position, void* buffer, int64_t count) override {
    libvhdi_error_t* error = nullptr;
    const ssize_t got = libvhdi_file_read_buffer_at_offset(
        file_, buffer, static_cast<size_t>(count), static_cast<off64_t>(position), &error);
    if (error != nullptr) libvhdi_error_free(&error);
    if (got < 0) {
      errno = EIO;
      return -1;
    }
    return got;
  }

  libvhdi_file_t* file_ = nullptr;
};

// ---- VMDK (libvmdk)

class VmdkSource final : public LockedSource {
 public:
  ~VmdkSource() override {
    if (handle_ != nullptr) {
      libvmdk_handle_close(handle_, nullptr);
      libvmdk_handle_free(&handle_, nullptr);
    }
  }

  // A snapshot is refused first, then every extent file the descriptor names is checked to exist
  // and be a regular file, and only then does the library open the extent data files.
  static std::unique_ptr<ByteSource> Open(const std::string& path) {
    auto source = std::make_unique<VmdkSource>();
    libvmdk_error_t* error = nullptr;
    auto why = [&error] {
      return "VMDK: " +
             LibraryErrorText(error, &libvmdk_error_backtrace_sprint, &libvmdk_error_free);
    };
    if (libvmdk_handle_initialize(&source->handle_, &error) != 1 ||
        libvmdk_handle_open(source->handle_, path.c_str(), LIBVMDK_OPEN_READ, &error) != 1)
      return Damaged(why());
    size_t parentSize = 0;
    // A parent name size of 0 or 1 is taken to mean no parent; a failed query is not treated as an
    // error.
    if (libvmdk_handle_get_utf8_parent_filename_size(source->handle_, &parentSize, nullptr) == 1 &&
        parentSize > 1) {
      return Damaged(
          "VMDK: a snapshot, which holds only what changed since its parent disk; open the "
          "parent, or merge them first (qemu-img convert)");
    }
    // The extents lie beside the descriptor; each is looked at before the
    // library opens it.
    const std::string directory = DirectoryOf(path);
    int extents = 0;
    if (libvmdk_handle_get_number_of_extents(source->handle_, &extents, &error) != 1)
      return Damaged(why());
    for (int i = 0; i < extents; ++i) {
      libvmdk_extent_descriptor_t* extent = nullptr;
      if (libvmdk_handle_get_extent_descriptor(source->handle_, i, &extent, &error) != 1)
        return Damaged(why());
      int type = 0;
      size_t nameSize = 0;
      std::string name;
      // Zero extents have no file to check; a name size is bounded below 65536 before a buffer is
      // made for it, and a name that cannot be had is skipped.
      if (libvmdk_extent_descriptor_get_type(extent, &type, nullptr) == 1 &&
          type != LIBVMDK_EXTENT_TYPE_ZERO &&
          libvmdk_extent_descriptor_get_utf8_filename_size(extent, &nameSize, nullptr) == 1 &&
          nameSize > 1 && nameSize < 65536) {
        std::vector<uint8_t> bytes(nameSize, 0);
        if (libvmdk_extent_descriptor_get_utf8_filename(extent, bytes.data(), bytes.size(),
                                                        nullptr) == 1)
          name.assign(reinterpret_cast<const char*>(bytes.data()));
      }
      libvmdk_extent_descriptor_free(&extent, nullptr);
      if (name.empty()) continue;
      // A relative extent name is resolved against the descriptor's directory, the same directory
      // the library is given below.
      const std::string file = name.front() == '/' ? name : directory + "/" + name;
      struct stat info {};
      // Checked here so a missing or non-regular extent is reported by name instead of through the
      // library's message.
      if (::stat(file.c_str(), &info) != 0)
        return Damaged("VMDK: extent " + name + " is missing (" + std::strerror(errno) + ")");
      if (!S_ISREG(info.st_mode)) return Damaged("VMDK: extent " + name + " is not a regular file");
    }
    if (libvmdk_handle_set_extent_data_files_path(source->handle_, directory.c_str(),
                                                  directory.size(), &error) != 1 ||
        libvmdk_handle_open_extent_data_files(source->handle_, &error) != 1)
      return Damaged(why());
    size64_t media = 0;
    if (libvmdk_handle_get_media_size(source->handle_, &media, &error) != 1 ||
        media > static_cast<size64_t>(std::numeric_limits<int64_t>::max()))
      return Damaged(why());
    source->size_ = static_cast<int64_t>(media);
    return source;
  }

 private:
  int64_t ReadLocked(int64_t position, void* buffer, int64_t count) override {
    libvmdk_error_t* error = nullptr;
    const ssize_t got = libvmdk_handle_read_buffer_at_offset(
        handle_, buffer, static_cast<size_t>(count), static_cast<off64_t>(position), &error);
    if (error != nullptr) libvmdk_error_free(&error);
    if (got < 0) {
      errno = EIO;
      return -1;
    }
    return got;
  }

  libvmdk_handle_t* handle_ = nullptr;
};

// ---- QCOW (libqcow)

class QcowSource final : public LockedSource {
 public:
  ~QcowSource() override {
    if (file_ != nullptr) {
      libqcow_file_close(file_, nullptr);
      libqcow_file_free(&file_, nullptr);
    }
  }

  // Encrypted images and overlays with a backing file are refused before the size is read; a
  // failed backing-name query counts as no backing file.
  static std::unique_ptr<ByteSource> Open(const std::string& path) {
    auto source = std::make_unique<QcowSource>();
    libqcow_error_t* error = nullptr;
    auto why = [&error] {
      return "QCOW: " +
             LibraryErrorText(error, &libqcow_error_backtrace_sprint, &libqcow_error_free);
    };
    if (libqcow_file_initialize(&source->file_, &error) != 1 ||
        libqcow_file_open(source->file_, path.c_str(), LIBQCOW_OPEN_READ, &error) != 1)
      return Damaged(why());
    uint32_t method = 0;
    if (libqcow_file_get_encryption_method(source->file_, &method, &error) != 1)
      return Damaged(why());
    if (method != LIBQCOW_ENCRYPTION_METHOD_NONE)
      return Damaged("QCOW: the image is encrypted; decrypt it first (qemu-img convert)");
    size_t backingSize = 0;
    if (libqcow_file_get_utf8_backing_filename_size(source->file_, &backingSize, nullptr) == 1 &&
        backingSize > 1) {
      return Damaged(
          "QCOW: an overlay, which holds only what changed since its backing image; merge them "
          "first (qemu-img convert)");
    }
    size64_t media = 0;
    if (libqcow_file_get_media_size(source->file_, &media, &error) != 1 ||
        media > static_cast<size64_t>(std::numeric_limits<int64_t>::max()))
      return Damaged(why());
    source->size_ = static_cast<int64_t>(media);
    return source;
  }

 private:
  // As for the other libraries, any negative count becomes EIO and a short count is passed
  // through.
  int64_t ReadLocked(int64_t position, void* buffer, int64_t count) override {
    libqcow_error_t* error = nullptr;
    const ssize_t got = libqcow_file_read_buffer_at_offset(
        file_, buffer, static_cast<size_t>(count), static_cast<off64_t>(position), &error);
    if (error != nullptr) libqcow_error_free(&error);
    if (got < 0) {
      errno = EIO;
      return -1;
    }
    return got;
  }

  libqcow_file_t* file_ = nullptr;
};

// ---- Raw images split into pieces

// The name of the piece after `name` (NAME.001 -> NAME.002, NAME.aa ->
// NAME.ab), empty when the series ends.
std::string NextPieceName(const std::string& name) {
  // Counts the suffix up like an odometer from its right end: digits carry 9 to 0, letters carry z
  // to a, and any other character ends the series. "x.009" gives "x.010", "x.az" gives "x.ba",
  // "x.a9" gives "x.b0", and "x.99" or "x.zz" give empty. A dot only in a directory name, as in
  // "dir.v1/image", gives empty too.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return {};
  std::string next = name;
  for (size_t i = next.size(); i-- > dot + 1;) {
    char& c = next[i];
    if (c >= '0' && c <= '8') {
      ++c;
      return next;
    }
    if (c >= 'a' && c <= 'y') {
      ++c;
      return next;
    }
    if (c == '9') {
      c = '0';
    } else if (c == 'z') {
      c = 'a';
    } else {
      return {};
    }
  }
  return {};  // the last name of its width
}

// Whether `name` is the first piece of a series: NAME.000 or NAME.001 (two
// digits or more), or NAME.aa (two letters or more).
bool IsFirstPieceName(std::string_view name) {
  // "x.000", "x.01", "x.aa" and "x.aaa" count as first pieces; "x.0", "x.002", "x.10" and "x.ab"
  // do not.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view suffix = name.substr(dot + 1);
  if (suffix.size() < 2 || suffix.find('/') != std::string_view::npos) return false;
  if (std::all_of(suffix.begin(), suffix.end(), [](char c) { return c == 'a'; })) return true;
  const std::string_view head = suffix.substr(0, suffix.size() - 1);
  return std::all_of(head.begin(), head.end(), [](char c) { return c == '0'; }) &&
         (suffix.back() == '0' || suffix.back() == '1');
}

// Joins the pieces end to end: each Piece's begin is the sum of the sizes before it, so pieces_ is
// sorted by begin and the first begins at 0. mutex_ guards the descriptor cache open_.
class SplitSource final : public ByteSource {
 public:
  struct Piece {
    std::string path;
    int64_t begin = 0;
    int64_t size = 0;
  };

  // size_ is where the last piece ends; an empty list gives 0.
  explicit SplitSource(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {
    size_ = pieces_.empty() ? 0 : pieces_.back().begin + pieces_.back().size;
  }
  // Closes every cached descriptor; pieces not in open_ hold none.
  ~SplitSource() override {
    for (const auto& open : open_) ::close(open.second);
  }
  // Copying is deleted because a copy would close the same descriptors a second time.
  SplitSource(const SplitSource&) = delete;
  SplitSource& operator=(const SplitSource&) = delete;

  int64_t ReadAt(int64_t position, void* buffer, int64_t count) override {
    if (position < 0 || count < 0) {
      errno = EINVAL;
      return -1;
    }
    if (position >= size_ || count == 0) return 0;
    count = std::min(count, size_ - position);
    const std::lock_guard<std::mutex> lock(mutex_);
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      const int64_t at = position + done;
      // upper_bound finds the first piece beginning after at; the one before it holds at, and it
      // always exists because the first piece begins at 0 and at is at least 0.
      const auto piece = std::prev(
          std::upper_bound(pieces_.begin(), pieces_.end(), at,
                           [](int64_t where, const Piece& p) { return where < p.begin; }));
      const size_t index = static_cast<size_t>(piece - pieces_.begin());
      const int fd = PieceDescriptor(index);
      // A read crossing a piece boundary takes one pread per piece: with 1000-byte pieces,
      // position 900 and count 300 read 100 bytes from the end of the first piece and 200 from the
      // start of the second.
      const int64_t want = std::min(count - done, piece->begin + piece->size - at);
      const ssize_t got = fd < 0 ? -1
                                 : ::pread(fd, out + done, static_cast<size_t>(want),
                                           static_cast<off_t>(at - piece->begin));
      // After partial progress a failure is returned as a short count; with nothing read, -1 keeps
      // errno from the open or pread.
      if (got < 0) return done > 0 ? done : -1;
      if (got == 0) {
        // A piece shorter than when it was opened: what is missing cannot be read.
        if (done > 0) return done;
        errno = EIO;
        return -1;
      }
      done += got;
    }
    return done;
  }
  int64_t Size() const override { return size_; }

  // Pieces are added while their names exist; a missing name ends the series unless the name after
  // it exists, which is reported as a gap: with x.001, x.002 and x.004, x.003 is named as missing.
  // Sizes are fixed now, so a piece that later shrinks shows up in ReadAt as a zero-byte read.
  static std::unique_ptr<ByteSource> Open(const std::string& first, int64_t firstSize) {
    std::vector<Piece> pieces{{first, 0, firstSize}};
    for (std::string name = NextPieceName(first); !name.empty(); name = NextPieceName(name)) {
      struct stat info {};
      if (::stat(name.c_str(), &info) != 0) {
        // The series ends here unless a piece follows the gap.
        const std::string after = NextPieceName(name);
        if (!after.empty() && ::stat(after.c_str(), &info) == 0)
          return Damaged("split image: piece " + std::string(BaseName(name)) +
                         " is missing (the image goes on after " +
                         std::string(BaseName(pieces.back().path)) + ")");
        break;
      }
      if (!S_ISREG(info.st_mode))
        return Damaged("split image: piece " + std::string(BaseName(name)) +
                       " is not a regular file");
      const int64_t begin = pieces.back().begin + pieces.back().size;
      // Refuses sizes whose running total would overflow int64_t.
      if (info.st_size > std::numeric_limits<int64_t>::max() - begin)
        return Damaged("split image: its pieces are too large together");
      pieces.push_back({name, begin, static_cast<int64_t>(info.st_size)});
    }
    // A piece that is empty ends nothing but says nothing either; one
    // smaller than the first before the last is a piece cut short.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      // Every piece but the last must match the first's size: with 1000, 900 and 1000 bytes the
      // second is named; the last may be shorter or empty.
      if (pieces[i].size != pieces[0].size)
        return Damaged("split image: piece " + std::string(BaseName(pieces[i].path)) + " has " +
                       std::to_string(pieces[i].size) + " bytes, the first has " +
                       std::to_string(pieces[0].size) + " (cut short, or a piece missing)");
    }
    return std::make_unique<SplitSource>(std::move(pieces));
  }

 private:
  // The open descriptor of a piece, opened now if it is not; -1 with errno.
  int PieceDescriptor(size_t index) {
    // Linear search over at most kOpenPieces entries; a hit is spliced to the front, which keeps
    // its iterator valid, so the back is always the least recently read.
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->first == index) {
        open_.splice(open_.begin(), open_, it);
        return it->second;
      }
    }
    // On a miss the piece is opened through OpenRegularFile, so a piece replaced by a FIFO since
    // Open is refused; when kOpenPieces are already open the least recently read is closed first.
    const int fd = OpenRegularFile(pieces_[index].path);
    if (fd < 0) return -1;
    if (open_.size() >= kOpenPieces) {
      ::close(open_.back().second);
      open_.pop_back();
    }
    open_.emplace_front(index, fd);
    return fd;
  }

  std::vector<Piece> pieces_;
  int64_t size_ = 0;
  std::mutex mutex_;
  std::list<std::pair<size_t, int>> open_;  // most recently read first
};

// Each magic char is converted to uint8_t before comparing, so signature bytes above 0x7F match
// whatever char's signedness; too few bytes means no match.
bool StartsWith(std::span<const uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

}  // namespace

// Each enumerator has its text; the return after the switch covers a value outside the
// enumeration.
const char* ContainerKindText(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Raw:
      return "raw image";
    case ContainerKind::Ewf:
      return "EnCase image (E01)";
    case ContainerKind::Vhd:
      return "VHD";
    case ContainerKind::Vhdx:
      return "VHDX";
    case ContainerKind::Vmdk:
      return "VMDK";
    case ContainerKind::Qcow:
      return "QCOW";
    case ContainerKind::SplitRaw:
      return "split raw image";
  }
  return "raw image";
}

// A device or other non-regular file is always Raw. Leading signatures are tried first, then a VHD
// footer near the end, then split names, so a first piece that itself begins with a container
// signature is opened as that container. A failed or empty pread leaves an empty span, which
// matches nothing.
ContainerKind ContainerKindOf(const std::string& path, int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return ContainerKind::Raw;
  uint8_t head[32] = {};
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  const std::span<const uint8_t> start(head, got > 0 ? static_cast<size_t>(got) : 0);
  // Built with an explicit length because they contain a zero byte, where a plain string literal
  // would stop.
  if (StartsWith(start, std::string_view("EVF\x09\x0D\x0A\xFF\x00", 8)) ||
      StartsWith(start, std::string_view("EVF2\x0D\x0A\x81\x00", 8)))
    return ContainerKind::Ewf;
  if (StartsWith(start, "vhdxfile")) return ContainerKind::Vhdx;
  if (StartsWith(start, "KDMV") || StartsWith(start, "COWD") ||
      StartsWith(start, "# Disk DescriptorFile"))
    return ContainerKind::Vmdk;
  if (StartsWith(start, "QFI\xFB")) return ContainerKind::Qcow;
  // A dynamic VHD starts with a copy of its footer; a fixed one has it only
  // at the end (512 bytes; 511 in some old ones).
  if (StartsWith(start, "conectix")) return ContainerKind::Vhd;
  if (info.st_size >= 512 + 511) {
    // The footer is looked for 512 bytes before the end, then 511.
    for (const off_t back : {512, 511}) {
      uint8_t tail[8] = {};
      if (::pread(fd, tail, sizeof tail, info.st_size - back) == sizeof tail &&
          StartsWith(tail, "conectix"))
        return ContainerKind::Vhd;
    }
  }
  // Accepting the third piece when the second is absent lets a split image missing its second
  // piece reach SplitSource::Open, which reports the gap, instead of reading the first piece alone
  // as raw.
  if (IsFirstPieceName(BaseName(path))) {
    // The second piece beside it, or the third (the second is missing then).
    const std::string next = NextPieceName(path);
    const std::string after = next.empty() ? next : NextPieceName(next);
    struct stat nextInfo {};
    if ((!next.empty() && ::stat(next.c_str(), &nextInfo) == 0) ||
        (!after.empty() && ::stat(after.c_str(), &nextInfo) == 0))
      return ContainerKind::SplitRaw;
  }
  return ContainerKind::Raw;
}

// Raw has no container to open and gives null with EINVAL. A split image needs its first piece's
// size; a failed stat gives null with stat's errno.
std::unique_ptr<ByteSource> OpenContainer(const std::string& path, ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Ewf:
      return EwfSource::Open(path);
    case ContainerKind::Vhd:
      return VhdiSource::Open(path, "VHD");
    case ContainerKind::Vhdx:
      return VhdiSource::Open(path, "VHDX");
    case ContainerKind::Vmdk:
      return VmdkSource::Open(path);
    case ContainerKind::Qcow:
      return QcowSource::Open(path);
    case ContainerKind::SplitRaw: {
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) return nullptr;
      return SplitSource::Open(path, static_cast<int64_t>(info.st_size));
    }
    case ContainerKind::Raw:
      break;
  }
  errno = EINVAL;
  return nullptr;
}

}  // namespace tovrin

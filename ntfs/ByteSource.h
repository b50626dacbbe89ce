#pragma once

// Where a volume's bytes come from. Every kind of source is read-only and read
// by position: today a regular file or a block device; a container (an
// EnCase image, a virtual machine's disk, a raw image split into pieces) is
// one more kind, picked by OpenByteSource, and nothing above the volume layer
// (ntfs/Volume.h) knows which kind it reads.
//
// A source may know that some of its bytes cannot be read: the sectors a
// copy's map says were never rescued, the ones a failing device gave up on.
// Reads there fail as a bad disk's do, so every reader above treats them as
// it treats a bad sector.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tovrin {

// What errno holds after a path was refused because it names neither a
// regular file nor a block device (a FIFO, a directory, a terminal...).
inline constexpr int kNotAVolumeKind = ENOTBLK;
// What errno holds after a path was found to hold a container (an EnCase
// image, a virtual disk, a split image) that cannot be read: a segment or
// extent missing, a header that does not hold. ContainerErrorText says what.
inline constexpr int kDamagedContainer = EBADMSG;

// What is wrong with the last container this thread could not open, in one
// line ("EnCase image: segment disk.E03 is missing ...").
const std::string& ContainerErrorText();
void SetContainerErrorText(std::string text);

// The bytes [begin, end).
struct ByteRange {
  int64_t begin = 0;
  int64_t end = 0;

  int64_t Size() const { return end - begin; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Stretches of a source known to be unreadable, by the source's own byte
// numbers: sorted, overlapping and touching ones merged, empty ones dropped.
// Immutable once made, so that every copy of a VolumeSource can share them.
class UnreadableRanges {
 public:
  explicit UnreadableRanges(std::vector<ByteRange> ranges);
  std::span<const ByteRange> All() const { return ranges_; }
  // The ranges that overlap [begin, end), in order, as they are (not cut).
  std::span<const ByteRange> Overlapping(int64_t begin, int64_t end) const;

 private:
  std::vector<ByteRange> ranges_;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Up to count bytes from `position` on into buffer, as pread reads: the
  // bytes read, which may be fewer than asked (at the end, or when an error
  // came after some bytes: the next read from the byte after them gets the
  // error); 0 at or past the end; -1 with errno set when an error came before
  // any byte. May be called from several threads at once.
  virtual int64_t ReadAt(int64_t position, void* buffer, int64_t count) = 0;
  // Size in bytes; -1 when unknown.
  virtual int64_t Size() const = 0;
  // The logical sector size of a block device; 0 for other kinds.
  virtual uint32_t SectorSize() const { return 0; }
  // Appends to `out`, in order, the stretches overlapping [begin, end) that
  // are known to be unreadable (not cut to it); what lies past Size() is not
  // among them: every reader knows where a source ends.
  virtual void AppendUnreadable(int64_t begin, int64_t end, std::vector<ByteRange>& out) const;
  // The descriptor of a regular file or block device, for what only a
  // descriptor can do; -1 for the kinds that have none.
  virtual int Descriptor() const { return -1; }
  // The stretches reads found unreadable so far (sectors a failing disk
  // gave up on), in order; none for most kinds.
  virtual std::vector<ByteRange> FoundUnreadable() const { return {}; }
  // What made them unreadable, for saying so: "read errors", "checksum errors".
  virtual const char* FoundUnreadableCause() const { return "read errors"; }

  // Where the next sequential read of a volume on this source begins (its
  // byte number here): shared, as a descriptor's file position is.
  std::atomic<int64_t> sequentialPosition{0};
};

// Opens the file or device `path` names as a byte source of the kind its
// content says. Never creates anything, never waits (a FIFO is refused
// without being opened), never opens for writing. Null on failure, with
// errno saying why: the system's reason, or kNotAVolumeKind.
std::unique_ptr<ByteSource> OpenByteSource(const std::string& path);

// `base`, whose reads of the given ranges fail as a bad disk's sectors do:
// EIO for a read that begins in one, a short read of the bytes before one.
std::unique_ptr<ByteSource> WithUnreadableRanges(std::unique_ptr<ByteSource> base,
                                                 std::shared_ptr<const UnreadableRanges> ranges);

// `base`, a read of which that fails with EIO is tried once more a sector at
// a time (the source's sector size, 512 bytes where it has none) over the
// failed range: the bytes before the first sector that fails again are
// given, and that sector joins the ranges found unreadable, which fail at
// once from then on and are among the source's known-bad ranges. What a
// failing disk gives up on costs one slow pass, not one per read.
std::unique_ptr<ByteSource> WithSectorRetry(std::unique_ptr<ByteSource> base);

// `base`, whose reads that touch the given ranges fail whole with EIO, as a
// failing disk's do, without the ranges being known beforehand: for trying
// what a failing device does on an image.
std::unique_ptr<ByteSource> WithFailingSectors(std::unique_ptr<ByteSource> base,
                                               std::shared_ptr<const UnreadableRanges> ranges);

}  // namespace tovrin

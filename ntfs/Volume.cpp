/*
 * Turns a path into a stack of byte sources and hands it out as a handle that adds the volume's
 * offset to every position and stops at its length. Copies and VolumeRange results share the
 * source that OpenVolume released into the handle, and CloseVolume deletes it for all of them.
 * ReadVolume keeps its position in the source's sequentialPosition, so handles on one source share
 * it. ReadVolume goes through ReadVolumeAt, which clips the count and loops in chunks through
 * ReadLoop.
 */
#include "ntfs/Volume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tovrin {

namespace {

constexpr int64_t kMaxOffset = std::numeric_limits<int64_t>::max();

// One read of the source never moves more than this; larger counts loop.
constexpr int64_t kMaxChunk = int64_t{1} << 30;

// Repeats `step` (a read of at most kMaxChunk bytes at `done`) until the
// count is met, the source ends, or an error comes.
template <typename Step>
int64_t ReadLoop(int64_t count, Step step) {
  if (count <= 0) return 0;
  int64_t done = 0;
  while (done < count) {
    // A count of 3 GiB goes as three steps of 1 GiB.
    const int64_t chunk = std::min(count - done, kMaxChunk);
    const int64_t got = step(done, chunk);
    if (got < 0) {
      // An interrupted read is tried again at the same place. Another error after some bytes still
      // reports those bytes.
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    // A step that claims more than it was asked for advances only by the chunk.
    done += std::min(got, chunk);
  }
  return done;
}

// The bytes of a read of `count` at `position` that lie inside the volume's range.
int64_t CountInRange(VolumeHandle volume, int64_t position, int64_t count) {
  // Length -1 leaves no range to clip to, so the source's end decides. Length 1000, position 900
  // and count 500 give 100.
  if (volume.length < 0) return count;
  if (position >= volume.length) return 0;
  return std::min(count, volume.length - position);
}

// a + b, or the largest offset when that would overflow.
int64_t SaturatingAdd(int64_t a, int64_t b) { return b > kMaxOffset - a ? kMaxOffset : a + b; }

}  // namespace

VolumeHandle OpenVolume(const std::string& path) { return OpenVolume(VolumeSource{path}); }

VolumeHandle OpenVolume(const VolumeSource& source) {
  if (source.path.empty()) {
    errno = ENOENT;
    return kInvalidVolume;
  }
  if (source.offset < 0 || source.length < -1) {
    errno = EINVAL;
    return kInvalidVolume;
  }
  std::unique_ptr<ByteSource> bytes = OpenByteSource(source.path);
  if (!bytes) return kInvalidVolume;
  // Each layer wraps the one before: sector retry wraps the failing-sector layer, and the
  // known-unreadable ranges wrap both.
  bytes = WithFailingSectors(std::move(bytes), source.failing);
  bytes = WithSectorRetry(std::move(bytes));
  bytes = WithUnreadableRanges(std::move(bytes), source.unreadable);
  // From here the handle owns the stack, and only CloseVolume deletes it.
  const VolumeHandle volume{bytes.release(), source.offset, source.length};
  // A fresh source stands at its byte 0: ReadVolume starts at the volume's.
  SeekVolume(volume, 0);
  return volume;
}

std::string OpenVolumeErrorText(int error) {
  if (error == kNotAVolumeKind) return "not a regular file or block device";
  if (error == kDamagedContainer && !ContainerErrorText().empty()) return ContainerErrorText();
  return std::strerror(error);
}

void SeekVolume(VolumeHandle volume, int64_t position) {
  if (volume.source == nullptr) return;
  int64_t at = kMaxOffset;
  // A negative or overflowing position goes to the end of the range, or to the largest offset when
  // the length is unknown. ReadVolumeAt then clips the next read's count to zero.
  if (position >= 0 && position <= kMaxOffset - volume.offset) {
    at = volume.offset + position;
  } else if (volume.length >= 0) {
    at = SaturatingAdd(volume.offset, volume.length);
  }
  volume.source->sequentialPosition = at;
}

int64_t ReadVolume(VolumeHandle volume, void* buffer, int64_t count) {
  if (volume.source == nullptr || buffer == nullptr) return -1;
  const int64_t at = volume.source->sequentialPosition;
  // Before the range only if a volume of another range moved it: nothing then.
  if (at < volume.offset) return 0;
  const int64_t got = ReadVolumeAt(volume, at - volume.offset, buffer, count);
  // A failed or empty read leaves the position where it was.
  if (got > 0) volume.source->sequentialPosition = at + got;
  return got;
}

int64_t ReadVolumeAt(VolumeHandle volume, int64_t position, void* buffer, int64_t count) {
  if (volume.source == nullptr || buffer == nullptr || position < 0) return -1;
  // Clips to the range first, then keeps start + count within int64. With offset 1 MiB and length
  // 10 MiB, position 9 MiB and count 4 MiB read 1 MiB from source byte 10 MiB.
  count = CountInRange(volume, position, count);
  if (position > kMaxOffset - volume.offset) return 0;
  const int64_t start = volume.offset + position;
  count = std::min(count, kMaxOffset - start);
  auto* out = static_cast<char*>(buffer);
  return ReadLoop(count, [&](int64_t done, int64_t chunk) {
    return volume.source->ReadAt(start + done, out + done, chunk);
  });
}

// Copies and ranges share this source, so none of them may be used after this.
void CloseVolume(VolumeHandle volume) { delete volume.source; }

int64_t VolumeByteSize(VolumeHandle volume) {
  if (volume.source == nullptr) return -1;
  const int64_t whole = volume.source->Size();
  // When the source's size is unknown, the result is the declared length, which may itself be -1.
  // With offset 30 and length 50, a source of 100 bytes gives 50, one of 60 gives 30, and one of
  // 20 gives 0.
  if (whole < 0) return volume.length;
  const int64_t present = whole > volume.offset ? whole - volume.offset : 0;
  return volume.length >= 0 ? std::min(volume.length, present) : present;
}

uint32_t DeviceSectorSize(VolumeHandle volume) {
  return volume.source == nullptr ? 0 : volume.source->SectorSize();
}

VolumeHandle VolumeRange(VolumeHandle volume, int64_t offset, int64_t length) {
  if (volume.source == nullptr || offset < 0 || length < -1) return kInvalidVolume;
  VolumeHandle range = volume;
  // Take volume offset 100 and length 1000, asked for offset 900 and length 500: the range starts
  // at source byte 1000 with length 100. An offset of 2000 gives length 0, never a negative one.
  range.offset = SaturatingAdd(volume.offset, offset);
  const int64_t left = volume.length < 0
                           ? -1
                           : std::max<int64_t>(0, volume.length - std::min(offset, volume.length));
  range.length = length < 0 ? left : left < 0 ? length : std::min(length, left);
  return range;
}

std::vector<ByteRange> UnreadableBytes(VolumeHandle volume, int64_t position, int64_t count) {
  std::vector<ByteRange> found;
  if (volume.source == nullptr || position < 0 || count <= 0) return found;
  const int64_t end = SaturatingAdd(position, count);
  // Everything from where the volume's bytes end: its range, or its source.
  int64_t readable = volume.length < 0 ? kMaxOffset : volume.length;
  const int64_t whole = volume.source->Size();
  if (whole >= 0) readable = std::min(readable, std::max<int64_t>(0, whole - volume.offset));
  std::vector<ByteRange> bad;
  // Known-bad ranges are asked only up to that end, in source byte numbers. They are sorted
  // because add merges only into the last range found.
  const int64_t upTo = std::min(end, readable);
  if (position < upTo) {
    volume.source->AppendUnreadable(SaturatingAdd(volume.offset, position),
                                    SaturatingAdd(volume.offset, upTo), bad);
    std::sort(bad.begin(), bad.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  }
  // Clips each range to the asked stretch and joins it to the last when they touch or overlap, so
  // the results stay ascending and apart.
  auto add = [&](int64_t begin, int64_t stop) {
    begin = std::max(begin, position);
    stop = std::min(stop, end);
    if (begin >= stop) return;
    if (!found.empty() && begin <= found.back().end) {
      found.back().end = std::max(found.back().end, stop);
    } else {
      found.push_back({begin, stop});
    }
  };
  for (const ByteRange& r : bad)
    add(r.begin - volume.offset, std::min(r.end - volume.offset, upTo));
  // With length 1000, position 900 and count 200, the source's bad ranges in [900, 1000) come
  // first, then [1000, 1100), joined to one that ends at 1000.
  if (readable < end) add(readable, end);
  return found;
}

int VolumeDescriptor(VolumeHandle volume) {
  return volume.source == nullptr ? -1 : volume.source->Descriptor();
}

std::vector<ByteRange> FoundUnreadableBytes(VolumeHandle volume) {
  return volume.source == nullptr ? std::vector<ByteRange>() : volume.source->FoundUnreadable();
}

}  // namespace tovrin

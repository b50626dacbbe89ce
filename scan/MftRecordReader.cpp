#include "scan/MftRecordReader.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <system_error>
#include <utility>

// Linux 5.14 and later; older kernels say EINVAL and the volume is read.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace tovrin {

namespace {

// Windows mapped ahead of the walk.
constexpr size_t kWindowsAhead = 2;
// Records ahead whose first bytes PrefetchAhead asks for.
constexpr uint64_t kPrefetchAhead = 16;

size_t PageBytes() {
  static const size_t bytes = static_cast<size_t>(std::max(4096L, sysconf(_SC_PAGESIZE)));
  return bytes;
}

// Mapped windows are locked in memory, so the bytes the walk looks at are
// never dropped and read again from a disk that may fail the second time (a
// failed read of a mapped page is a signal, not an error code). The windows
// in flight must fit the locked-memory limit; root is not bound by it.
size_t LockableWindowBytes(size_t wanted) {
  if (geteuid() == 0) return wanted;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  // The windows ahead, the walk's own, and one being let go.
  return std::min<size_t>(wanted, limit.rlim_cur / (kWindowsAhead + 2));
}

}  // namespace

MftRecordReader::MftRecordReader(VolumeHandle volume, const MftLayout& layout, uint32_t recordBytes,
                                 uint64_t recordCount, size_t chunkBytes, size_t mapBytes,
                                 RecordSieve wanted)
    : volume_(volume),
      layout_(layout),
      recordBytes_(recordBytes),
      recordCount_(recordCount),
      chunkRecordsMax_(std::max<uint64_t>(1, chunkBytes / std::max<uint32_t>(1, recordBytes))),
      mapRecordsMax_(LockableWindowBytes(mapBytes) / std::max<uint32_t>(1, recordBytes)),
      volumeBytes_(VolumeByteSize(volume)),
      sieve_(wanted) {
  helperDone_ = true;
  if (mapRecordsMax_ == 0 || recordBytes_ == 0) return;
  try {
    helper_ = std::thread([this] { MapAhead(); });
    helperDone_ = false;
  } catch (const std::system_error&) {
    // No thread to be had: the walk reads.
  }
}

MftRecordReader::~MftRecordReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (helper_.joinable()) helper_.join();
  Release(current_);
  for (Window& w : ready_) Release(w);
  for (Window& w : spent_) Release(w);
}

void MftRecordReader::Release(Window& window) {
  if (window.mapping != nullptr) munmap(window.mapping, window.mappingBytes);
  window.mapping = nullptr;
  window.bytes = nullptr;
}

bool MftRecordReader::Map(Window& window) {
  // The volume may be a partition: its bytes begin at an offset of the device.
  int64_t onDevice = 0;
  if (__builtin_add_overflow(volume_.offset, window.offset, &onDevice)) return false;
  const auto aligned = static_cast<int64_t>(static_cast<uint64_t>(onDevice) & ~(PageBytes() - 1));
  const size_t bytes =
      static_cast<size_t>(onDevice - aligned) + static_cast<size_t>(window.records) * recordBytes_;
  const int fd = VolumeDescriptor(volume_);
  if (fd < 0) return false;
  void* at = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, aligned);
  if (at == MAP_FAILED) return false;
  // Every page is read now, where a failure is an error code, and kept:
  // touched later, a page that cannot be read again would be a signal.
  if (madvise(at, bytes, MADV_POPULATE_READ) != 0 || mlock(at, bytes) != 0) {
    munmap(at, bytes);
    return false;
  }
  window.mapping = at;
  window.mappingBytes = bytes;
  window.bytes = static_cast<const uint8_t*>(at) + (onDevice - aligned);
  return true;
}

bool MftRecordReader::Wanted(const Window& window, uint64_t slot) {
  return (window.wanted[slot / 64] >> (slot % 64) & 1) != 0;
}

uint64_t MftRecordReader::NextWanted(const Window& window, uint64_t slot) {
  for (uint64_t word = slot / 64; word < window.wanted.size(); ++word) {
    uint64_t bits = window.wanted[word];
    if (word == slot / 64) bits &= ~uint64_t{0} << (slot % 64);
    if (bits != 0) return word * 64 + static_cast<uint64_t>(std::countr_zero(bits));
  }
  return window.records;
}

void MftRecordReader::Sieve(Window& window) const {
  window.wanted.assign((window.records + 63) / 64, 0);
  for (uint64_t r = 0; r < window.records; ++r) {
    // Each record's first bytes are a fresh cache line, often on a fresh page.
    if (r + kPrefetchAhead < window.records)
      __builtin_prefetch(window.bytes + (r + kPrefetchAhead) * recordBytes_);
    if (sieve_({window.bytes + r * recordBytes_, recordBytes_}))
      window.wanted[r / 64] |= uint64_t{1} << (r % 64);
  }
}

void MftRecordReader::MapAhead() {
  for (uint64_t r = 0; r < recordCount_;) {
    std::vector<Window> spent;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || ready_.size() < kWindowsAhead; });
      if (stopping_) return;
      spent.swap(spent_);
    }
    for (Window& w : spent) Release(w);
    const int64_t start = layout_.RecordOffset(r);
    if (start < 0) {
      ++r;
      continue;
    }
    Window window;
    window.first = r;
    window.offset = start;
    const uint64_t contiguous =
        std::min(std::max<uint64_t>(1, layout_.ContiguousRecords(r)), recordCount_ - r);
    // Only what lies inside the volume is mapped: a page past its end would
    // fail the whole window. What cannot be mapped the walk reads.
    window.records = std::min(contiguous, mapRecordsMax_);
    uint64_t inside = window.records;
    if (volumeBytes_ >= 0) {
      inside =
          start >= volumeBytes_ ? 0 : static_cast<uint64_t>(volumeBytes_ - start) / recordBytes_;
    }
    if (inside >= window.records && !Map(window)) window.bytes = nullptr;
    if (window.bytes != nullptr && sieve_ != nullptr) Sieve(window);
    r += window.records;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.push_back(std::move(window));
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

bool MftRecordReader::NextWindow(Window& window) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  if (ready_.empty()) return false;
  window = std::move(ready_.front());
  ready_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return true;
}

std::span<const uint8_t> MftRecordReader::Record(uint64_t i, int64_t& offset) {
  offset = -1;
  if (recordBytes_ == 0 || i >= recordCount_) return {};
  if (helperDone_) return Read(i, offset);
  while (!haveCurrent_ || i >= current_.first + current_.records) {
    if (haveCurrent_ && current_.mapping != nullptr) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared here, so that only the helper (or the end) lets it go.
        spent_.push_back(std::exchange(current_, Window{}));
      }
      changed_.notify_all();
    }
    haveCurrent_ = NextWindow(current_);
    if (!haveCurrent_) {
      helperDone_ = true;
      return Read(i, offset);
    }
    chunkRecords_ = 0;
  }
  // Not mapped by the MFT's runs: the helper passed it by.
  if (i < current_.first) return {};
  const uint64_t slot = i - current_.first;
  offset = current_.offset + static_cast<int64_t>(slot * recordBytes_);
  if (current_.bytes != nullptr) {
    uint64_t ahead = slot + kPrefetchAhead;
    if (!current_.wanted.empty()) {
      if (!Wanted(current_, slot)) return {};
      // Sieved, the records handed out are far apart: the one after next.
      ahead = NextWanted(current_, NextWanted(current_, slot + 1) + 1);
    }
    if (prefetchBytes_ > 0 && ahead < current_.records) {
      const uint8_t* at = current_.bytes + ahead * recordBytes_;
      for (uint32_t line = 0; line < std::min(prefetchBytes_, recordBytes_); line += 64)
        __builtin_prefetch(at + line);
    }
    return {current_.bytes + slot * recordBytes_, recordBytes_};
  }
  return Read(i, offset);
}

std::span<const uint8_t> MftRecordReader::Read(uint64_t i, int64_t& offset) {
  if (i < chunkFirst_ || i >= chunkFirst_ + chunkRecords_) {
    const int64_t start = layout_.RecordOffset(i);
    if (start < 0) return {};
    uint64_t n = std::min(
        {std::max<uint64_t>(1, layout_.ContiguousRecords(i)), chunkRecordsMax_, recordCount_ - i});
    // Inside a window the helper could not map, up to its end.
    if (haveCurrent_ && i >= current_.first && i < current_.first + current_.records)
      n = std::min(n, current_.first + current_.records - i);
    const size_t bytes = static_cast<size_t>(n) * recordBytes_;
    if (chunk_.size() < bytes) chunk_.resize(bytes);
    const int64_t got = ReadVolumeAt(volume_, start, chunk_.data(), static_cast<int64_t>(bytes));
    chunkFirst_ = i;
    chunkRecords_ = n;
    chunkWhole_ = got > 0 ? static_cast<uint64_t>(got) / recordBytes_ : 0;
    chunkOffset_ = start;
  }
  const uint64_t slot = i - chunkFirst_;
  offset = chunkOffset_ + static_cast<int64_t>(slot * recordBytes_);
  uint8_t* record = chunk_.data() + slot * recordBytes_;
  if (slot >= chunkWhole_) {
    // Past what the large read brought back: this record on its own.
    if (ReadVolumeAt(volume_, offset, record, recordBytes_) != recordBytes_) return {};
  }
  if (sieve_ != nullptr && !sieve_({record, recordBytes_})) return {};
  return {record, recordBytes_};
}

}  // namespace tovrin

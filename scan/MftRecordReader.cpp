/*
 * Hands out MFT records in ascending order from chunks of records that lie back to back on the
 * volume. Without read-ahead, Record() places and fills a chunk itself whenever the index passes
 * the current one. With read-ahead, a helper thread runs ReadAhead and queues up to kChunksAhead
 * filled chunks in ready_ under mutex_. Record() then takes them in order through NextChunk, which
 * hands each spent buffer back through spare_ for reuse. Each chunk carries bitmaps of unreadable
 * records and, with a sieve, of wanted ones, and Record() checks both before returning a span into
 * the chunk's buffer.
 */
#include "scan/MftRecordReader.h"

#include <algorithm>
#include <bit>
#include <system_error>
#include <utility>

namespace tovrin {

namespace {

// Chunks the helper reads ahead of the walk.
constexpr size_t kChunksAhead = 3;
// Records ahead whose first bytes are asked for early.
constexpr uint64_t kPrefetchAhead = 16;

void SetBit(std::vector<uint64_t>& bits, uint64_t slot, uint64_t slots) {
  // The bitmap is made only at the first bit set, so an empty one means no bit was set; it takes
  // whole words, e.g. 100 slots take 2.
  if (bits.empty()) bits.assign((slots + 63) / 64, 0);
  bits[slot / 64] |= uint64_t{1} << (slot % 64);
}

}  // namespace

// chunkRecordsMax_ is chunkBytes over the record size, never below 1: 256 KiB of 1024-byte records
// gives 256.
MftRecordReader::MftRecordReader(VolumeHandle volume, const MftLayout& layout, uint32_t recordBytes,
                                 uint64_t recordCount, size_t chunkBytes, bool readAhead,
                                 RecordSieve wanted)
    : volume_(volume),
      layout_(layout),
      recordBytes_(recordBytes),
      recordCount_(recordCount),
      chunkRecordsMax_(std::max<uint64_t>(1, chunkBytes / std::max<uint32_t>(1, recordBytes))),
      volumeBytes_(VolumeByteSize(volume)),
      sieve_(wanted) {
  // readAhead_ is set only once the thread exists, so a thread that cannot be started leaves the
  // walk reading for itself.
  if (!readAhead || recordBytes_ == 0 || recordCount_ == 0) return;
  try {
    helper_ = std::thread([this] { ReadAhead(); });
    readAhead_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: the walk reads.
  }
}

MftRecordReader::~MftRecordReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a helper waiting for room sees it when woken and returns before the
    // join.
    stopping_ = true;
  }
  changed_.notify_all();
  if (helper_.joinable()) helper_.join();
}

bool MftRecordReader::Place(uint64_t r, Chunk& chunk) const {
  const int64_t start = layout_.RecordOffset(r);
  if (start < 0) return false;
  chunk.first = r;
  chunk.offset = start;
  // The chunk ends at the nearest of three limits: the layout's contiguous run (at least one
  // record), the chunk limit, or the last record.
  chunk.records = std::min(
      {std::max<uint64_t>(1, layout_.ContiguousRecords(r)), chunkRecordsMax_, recordCount_ - r});
  return true;
}

void MftRecordReader::Fill(Chunk& chunk) const {
  const uint64_t n = chunk.records;
  // The buffer keeps its size from chunk to chunk: growing it zeroes it.
  if (chunk.bytes.size() < n * recordBytes_) chunk.bytes.resize(n * recordBytes_);
  chunk.wanted.clear();
  chunk.unreadable.clear();
  // A record the volume ends inside cannot be read: not even tried.
  uint64_t inside = n;
  if (volumeBytes_ >= 0) {
    // A negative volume size tries every record. Otherwise inside counts the records ending before
    // the volume does: with a 10240-byte volume, offset 8192, 1024-byte records and 4 in the
    // chunk, it is 2.
    inside = chunk.offset >= volumeBytes_
                 ? 0
                 : std::min(n, static_cast<uint64_t>(volumeBytes_ - chunk.offset) / recordBytes_);
  }
  uint8_t* bytes = chunk.bytes.data();
  const int64_t got = inside > 0 ? ReadVolumeAt(volume_, chunk.offset, bytes,
                                                static_cast<int64_t>(inside * recordBytes_))
                                 : 0;
  // Past what the large read brought back: record by record.
  for (uint64_t s = got > 0 ? static_cast<uint64_t>(got) / recordBytes_ : 0; s < n; ++s) {
    const int64_t at = chunk.offset + static_cast<int64_t>(s * recordBytes_);
    if (s >= inside || ReadVolumeAt(volume_, at, bytes + s * recordBytes_, recordBytes_) !=
                           static_cast<int64_t>(recordBytes_))
      SetBit(chunk.unreadable, s, n);
  }
  if (sieve_ == nullptr) return;
  chunk.wanted.assign((n + 63) / 64, 0);
  for (uint64_t s = 0; s < n; ++s) {
    // Each record's first bytes are a fresh cache line.
    if (s + kPrefetchAhead < n) __builtin_prefetch(bytes + (s + kPrefetchAhead) * recordBytes_);
    // Unreadable records never reach the sieve, so their wanted bit stays clear.
    if (!chunk.unreadable.empty() && Bit(chunk.unreadable, s)) continue;
    if (sieve_({bytes + s * recordBytes_, recordBytes_}))
      chunk.wanted[s / 64] |= uint64_t{1} << (s % 64);
  }
}

bool MftRecordReader::Bit(const std::vector<uint64_t>& bits, uint64_t slot) {
  return (bits[slot / 64] >> (slot % 64) & 1) != 0;
}

uint64_t MftRecordReader::NextWanted(const Chunk& chunk, uint64_t slot) {
  for (uint64_t word = slot / 64; word < chunk.wanted.size(); ++word) {
    uint64_t bits = chunk.wanted[word];
    // Only the first word has the bits below slot masked off; later words are taken whole.
    if (word == slot / 64) bits &= ~uint64_t{0} << (slot % 64);
    if (bits != 0) return word * 64 + static_cast<uint64_t>(std::countr_zero(bits));
  }
  return chunk.records;
}

void MftRecordReader::ReadAhead() {
  // Unmapped records are stepped over one by one and never queued, so Record() finds them below
  // the next chunk's first record.
  for (uint64_t r = 0; r < recordCount_;) {
    Chunk chunk;
    if (!Place(r, chunk)) {
      ++r;
      continue;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The helper waits here until fewer than kChunksAhead chunks are queued. The fill itself
      // runs outside the lock, so the walk can take chunks meanwhile.
      changed_.wait(lock, [this] { return stopping_ || ready_.size() < kChunksAhead; });
      if (stopping_) return;
      if (!spare_.empty()) {
        chunk.bytes = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    Fill(chunk);
    r = chunk.first + chunk.records;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.push_back(std::move(chunk));
    }
    changed_.notify_all();
  }
  // finished_ lets NextChunk stop waiting once ready_ has drained.
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

bool MftRecordReader::NextChunk() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The spent buffer goes back before the wait, ready to be overwritten by the next chunk moved
  // into current_.
  if (haveCurrent_) spare_.push_back(std::move(current_.bytes));
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  if (ready_.empty()) return false;
  current_ = std::move(ready_.front());
  ready_.pop_front();
  lock.unlock();
  // Wakes the helper, which may be waiting for room in ready_.
  changed_.notify_all();
  return true;
}

std::span<uint8_t> MftRecordReader::Record(uint64_t i, int64_t& offset) {
  offset = -1;
  unreadable_ = false;
  if (recordBytes_ == 0 || i >= recordCount_) return {};
  if (!haveCurrent_ || i >= current_.first + current_.records) {
    if (readAhead_) {
      do {
        haveCurrent_ = NextChunk();
      } while (haveCurrent_ && i >= current_.first + current_.records);
      // The helper read every chunk there is: the rest is not mapped.
      if (!haveCurrent_) return {};
    } else {
      if (!Place(i, current_)) return {};
      Fill(current_);
      haveCurrent_ = true;
    }
  }
  // Not mapped by the MFT's runs: the chunks passed it by.
  if (i < current_.first) return {};
  const uint64_t slot = i - current_.first;
  // The offset is set before the unreadable check, so even an unreadable record reports where it
  // lies.
  offset = current_.offset + static_cast<int64_t>(slot * recordBytes_);
  if (!current_.unreadable.empty() && Bit(current_.unreadable, slot)) {
    unreadable_ = true;
    return {};
  }
  uint64_t ahead = slot + kPrefetchAhead;
  if (!current_.wanted.empty()) {
    if (!Bit(current_.wanted, slot)) return {};
    // Sieved, the records handed out are far apart: the one after next.
    ahead = NextWanted(current_, NextWanted(current_, slot + 1) + 1);
  }
  uint8_t* bytes = current_.bytes.data();
  if (prefetchBytes_ > 0 && ahead < current_.records) {
    const uint8_t* at = bytes + ahead * recordBytes_;
    // Every 64-byte line is prefetched, up to prefetchBytes_ and never past the record.
    for (uint32_t line = 0; line < std::min(prefetchBytes_, recordBytes_); line += 64)
      __builtin_prefetch(at + line);
  }
  return {bytes + slot * recordBytes_, recordBytes_};
}

}  // namespace tovrin

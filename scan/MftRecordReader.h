#pragma once

// Hands out the MFT's records one after another, each from where the MFT's
// own run list puts it. Records that lie back to back on the volume are read
// a chunk at a time in one large read, a chunk that fails or comes back short
// again record by record, so that a bad sector costs only its records. A
// helper thread may read the chunks ahead of the walk and sieve out the
// records the walk does not want, beside it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "ntfs/uNTFS.h"

namespace tovrin {

class MftRecordReader {
 public:
  // Says from a record's unrepaired bytes whether the walk wants it at all.
  using RecordSieve = bool (*)(std::span<const uint8_t> record);

  // chunkBytes: the most read in one go. readAhead: a helper thread reads the
  // chunks (a few ahead of the walk) instead of the walk itself. Every record
  // is put through `wanted` (when given) as its chunk is read, and those it
  // turns away are handed out empty.
  MftRecordReader(VolumeHandle volume, const MftLayout& layout, uint32_t recordBytes,
                  uint64_t recordCount, size_t chunkBytes, bool readAhead = false,
                  RecordSieve wanted = nullptr);
  ~MftRecordReader();
  MftRecordReader(const MftRecordReader&) = delete;
  MftRecordReader& operator=(const MftRecordReader&) = delete;

  // The bytes of record i as they lie on the volume, unrepaired, in the
  // reader's own buffer (the caller may repair them there; valid until the
  // next call), and in offset its byte offset there (-1 when the MFT's runs
  // do not map it). Records are asked for in
  // ascending order. Empty when the record is not mapped by the MFT's runs,
  // the sieve turned it away, or it cannot be read (Unreadable()).
  std::span<uint8_t> Record(uint64_t i, int64_t& offset);
  // The record Record() last gave nothing for could not be read: a read
  // error, or the volume ends before its last byte.
  bool Unreadable() const { return unreadable_; }
  // Asks for the first bytes of the records a little ahead of each one
  // handed out, so that a walk that looks into their attribute headers
  // finds them in the cache: 0 (the default) for none.
  void PrefetchAhead(uint32_t bytes) { prefetchBytes_ = bytes; }

 private:
  // Records [first, first + records), lying back to back from byte `offset`.
  struct Chunk {
    uint64_t first = 0;
    uint64_t records = 0;
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
    // One bit per record: the sieve let it through (empty when no sieve was
    // asked), it could not be read (empty when every one was).
    std::vector<uint64_t> wanted;
    std::vector<uint64_t> unreadable;
  };

  // Where the chunk holding record r lies and how many records it takes;
  // false when r is not mapped.
  bool Place(uint64_t r, Chunk& chunk) const;
  // Reads the chunk's records, record by record where the large read fails,
  // and sieves them.
  void Fill(Chunk& chunk) const;
  static bool Bit(const std::vector<uint64_t>& bits, uint64_t slot);
  // The first slot from `slot` on that the sieve let through; the chunk's
  // record count when there is none.
  static uint64_t NextWanted(const Chunk& chunk, uint64_t slot);
  // The helper thread: fills the chunks from record 0 on, a few ahead.
  void ReadAhead();
  // The next chunk from the helper, waiting for it; false when there is none.
  bool NextChunk();

  VolumeHandle volume_;
  const MftLayout& layout_;
  uint32_t recordBytes_;
  uint64_t recordCount_;
  uint64_t chunkRecordsMax_;
  int64_t volumeBytes_;
  uint32_t prefetchBytes_ = 0;
  RecordSieve sieve_;
  bool unreadable_ = false;

  Chunk current_;
  bool haveCurrent_ = false;

  bool readAhead_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> ready_;                  // read ahead, in record order
  std::vector<std::vector<uint8_t>> spare_;  // buffers of spent chunks, for the helper to fill
  bool finished_ = false;                    // the helper has read its last chunk
  bool stopping_ = false;
  std::thread helper_;
};

}  // namespace tovrin

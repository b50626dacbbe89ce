#pragma once

// Hands out the MFT's records one after another, each from where the MFT's
// own run list puts it. Records that lie back to back on the volume are
// mapped into memory a window at a time by a helper thread that keeps a
// couple of windows ahead of the walk (no copy of the many records in use
// that the walk only glances at); where the volume cannot be mapped they are
// read in one large read.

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

  // chunkBytes: the most read in one go; mapBytes: the most mapped at once
  // (0: never map, and no helper thread). Every record is put through
  // `wanted` (when given) and those it turns away are handed out empty: the
  // helper thread sieves the windows it maps, beside the walk, and records
  // that are read are sieved as they are read.
  MftRecordReader(VolumeHandle volume, const MftLayout& layout, uint32_t recordBytes,
                  uint64_t recordCount, size_t chunkBytes, size_t mapBytes = 0,
                  RecordSieve wanted = nullptr);
  ~MftRecordReader();
  MftRecordReader(const MftRecordReader&) = delete;
  MftRecordReader& operator=(const MftRecordReader&) = delete;

  // The bytes of record i as they lie on the volume, unrepaired and
  // read-only (valid until the next call), and in offset its byte offset
  // there. Records are asked for in ascending order. Empty when the record
  // is not mapped by the MFT's runs, the sieve turned it away, or its read
  // failed or came back short:
  // a window that cannot be mapped and read whole is read again record by
  // record, so a bad sector costs only the records in it.
  std::span<const uint8_t> Record(uint64_t i, int64_t& offset);
  // Asks for the first bytes of the records a little ahead of each one
  // handed out (of a mapped window), so that a walk that looks into their
  // attribute headers finds them there: 0 (the default) for none.
  void PrefetchAhead(uint32_t bytes) { prefetchBytes_ = bytes; }

 private:
  // Records [first, first + records) from byte `offset` on; `bytes` their
  // mapped bytes, or null where they are to be read.
  struct Window {
    uint64_t first = 0;
    uint64_t records = 0;
    int64_t offset = 0;
    void* mapping = nullptr;
    size_t mappingBytes = 0;
    const uint8_t* bytes = nullptr;
    // One bit per record the sieve let through; empty when none was asked.
    std::vector<uint64_t> wanted;
  };

  // The helper thread: maps the windows from record 0 on, a few ahead.
  void MapAhead();
  // Maps a window, all of its pages read in first (a failure there is
  // reported, never a signal); false when it cannot be.
  bool Map(Window& window);
  // Puts a mapped window's records through the sieve.
  void Sieve(Window& window) const;
  static bool Wanted(const Window& window, uint64_t slot);
  // The first slot from `slot` on that the sieve let through; the window's
  // record count when there is none.
  static uint64_t NextWanted(const Window& window, uint64_t slot);
  // The next window from the helper, waiting for it; false when there is none.
  bool NextWindow(Window& window);
  void Release(Window& window);
  // The walk's own reads, where no window is mapped or a window could not be.
  std::span<const uint8_t> Read(uint64_t i, int64_t& offset);

  VolumeHandle volume_;
  const MftLayout& layout_;
  uint32_t recordBytes_;
  uint64_t recordCount_;
  uint64_t chunkRecordsMax_;
  uint64_t mapRecordsMax_;
  int64_t volumeBytes_;
  uint32_t prefetchBytes_ = 0;
  RecordSieve sieve_;

  // What the walk is at: a mapped window, or a stretch it reads itself.
  Window current_;
  bool haveCurrent_ = false;
  bool helperDone_ = false;
  std::vector<uint8_t> chunk_;
  uint64_t chunkFirst_ = 0;
  uint64_t chunkRecords_ = 0;  // records the chunk holds from chunkFirst_
  uint64_t chunkWhole_ = 0;    // of those, the ones the large read brought in whole
  int64_t chunkOffset_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Window> ready_;   // mapped ahead, in record order
  std::vector<Window> spent_;  // for the helper to unmap
  bool finished_ = false;      // the helper has mapped its last window
  bool stopping_ = false;
  std::thread helper_;
};

}  // namespace tovrin

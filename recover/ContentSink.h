#pragma once

// Where the content of a restored record goes: a new file in the target
// directory (TargetFile, through RecoverySource::Recover with a path) or
// anything else that takes bytes in order, such as the preview's memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ntfs/ClusterMap.h"

namespace tovrin {

enum class SinkOutcome {
  Ok,
  Enough,  // the sink holds all it wants: the restore stops, and nothing failed
  Exists,  // a file (or anything else) already has the target's name
  Failed,  // see Error(): the errno text and what was being done
};

// The record's standard information times (NTFS times: 100 ns units since 1601).
struct ContentTimes {
  std::optional<uint64_t> created;
  std::optional<uint64_t> modified;
  std::optional<uint64_t> accessed;
};

class ContentSink {
 public:
  virtual ~ContentSink() = default;

  // Once the record has checked out and before the first byte: its times
  // and the length the content will have.
  virtual SinkOutcome Open(const ContentTimes& times, uint64_t length) = 0;
  // Non-resident data only, before the first byte: where its clusters lie.
  // unitClusters is the compression unit (1 for plain data): a unit's bytes
  // come from the unit's clusters as a whole.
  virtual void Mapped(const ClusterMap& /*map*/, uint64_t /*clusterBytes*/,
                      uint64_t /*unitClusters*/) {}
  // Bytes at the current position; the position advances.
  virtual SinkOutcome Write(const uint8_t* bytes, size_t count) = 0;
  // Bytes that read as zeros (a hole, or content that could not be had).
  virtual SinkOutcome Skip(uint64_t count) = 0;
  virtual uint64_t Position() const = 0;
  // Every byte is in: the content takes its final length (zeros past the
  // position) and its place.
  virtual SinkOutcome Close(uint64_t length) = 0;
  // The restore ended without Close: whatever was made goes.
  virtual void Abandon() = 0;

  virtual std::string Error() const { return {}; }
  // The system's error number behind Error(); 0 when there is none.
  virtual int ErrorNumber() const { return 0; }
};

}  // namespace tovrin

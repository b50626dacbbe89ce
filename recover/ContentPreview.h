#pragma once

// The first bytes of a deleted file, read into memory through the restore's
// own code (RecoverySource::Recover with a sink), never to disk; and which
// of those bytes lie on clusters that other files hold now.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "recover/RecoverFile.h"

namespace tovrin {

// Bytes [first, end) of the content.
struct ContentRange {
  uint64_t first = 0;
  uint64_t end = 0;
  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

struct ContentPreview {
  // How the read went: Written when the record checked out (result.bytes is
  // then what was read), otherwise why not, as a restore would say.
  RecoverResult result;
  uint64_t length = 0;         // the content's whole length, as a restore writes it
  std::vector<uint8_t> bytes;  // its first bytes
  // Ranges of `bytes`, in order and apart, whose clusters the volume's
  // $Bitmap marks in use: files in use hold them now, so those bytes are
  // theirs, not this file's. A compressed file's whole unit is marked when
  // any of its clusters is held.
  std::vector<ContentRange> heldByOthers;
  bool bitmapRead = false;  // false: nothing could be said about other files
};

struct PreviewLimits {
  // Read first; then `wanted` says how many bytes in all to read (at most
  // `most`), from what those first bytes are.
  uint64_t head = 64 * 1024;
  uint64_t most = 64 * 1024;
  std::function<uint64_t(std::span<const uint8_t> head, uint64_t length)> wanted;
};

// Reads at most limits.most bytes of the deleted file whose record lies at
// `location`. Memory stays within limits.most whatever the record claims;
// `cancelled`, when raised, ends the read at its next piece.
ContentPreview ReadContentPreview(RecoverySource& source, int64_t location,
                                  const PreviewLimits& limits,
                                  const std::atomic<bool>* cancelled = nullptr);

// The parts of [first, first + count) that `inUse` (clusters of a stretch
// marked in use) says are in use, as cluster ranges [first, end), found by
// halving the stretch.
std::vector<ContentRange> ClustersInUse(uint64_t first, uint64_t count,
                                        const std::function<uint64_t(uint64_t, uint64_t)>& inUse);

}  // namespace tovrin

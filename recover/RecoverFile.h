#pragma once

// RecoverFile: the content of one deleted file record, streamed into a new
// file at the target path.

#include <cstdint>
#include <string>

#include "ntfs/Geometry.h"

namespace tovrin {

enum class RecoverStatus {
  Written,          // the target holds the whole content
  BadLocation,      // the location text is not "0x" and hex digits
  VolumeNotOpened,  // the volume cannot be opened
  NotAFileRecord,   // the record fails its fixup (signature, torn sector, failed read)
  NotDeleted,       // RecordFlags is not 0: in use again, or a directory
  NoData,           // no data attribute, or its pieces in extension records are gone
  BadRunList,       // the data run list cannot be decoded
  Unsupported,      // content the tool cannot rebuild faithfully (encrypted, ...)
  ReadFailed,       // the volume failed in a way zero-filling cannot cover (unused yet)
  TargetExists,     // a file of that name exists; it is left untouched
  TargetFailed,     // the target cannot be created or written (disk full, no rights...)
  BadGeometry,      // the geometry passed in is impossible (zero or oversized sizes)
};

// A short English reason for messages and the CLI ("the record is in use again").
const char* RecoverStatusText(RecoverStatus status);

struct RecoverResult {
  RecoverStatus status = RecoverStatus::TargetFailed;
  uint64_t bytes = 0;  // content length written
  // Content bytes that could not be had and became zeros: unreadable sectors,
  // clusters past the volume's end, compression units that do not decode.
  uint64_t zeroFilled = 0;
  std::string detail;  // one line with specifics (errno text...), may be empty
  bool written() const { return status == RecoverStatus::Written; }
};

// Reads the record at the location again, checks it is still a deleted file,
// and streams its content into a temporary file beside targetPath, which takes
// the target's name only when complete. Never replaces an existing file and
// never leaves a partial one. Never writes to the volume.
RecoverResult RecoverFile(const std::string& drive, const std::string& location,
                          const TDISK_INFORMATION& diskInfo, const std::string& targetPath);

}  // namespace tovrin

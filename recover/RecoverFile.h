#pragma once

// RecoverFile: the content of one deleted file record, streamed into a new
// file at the target path, or into another sink (ContentSink.h).

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ntfs/Geometry.h"
#include "ntfs/MftLayout.h"
#include "ntfs/Volume.h"
#include "recover/ContentSink.h"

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
  ReadFailed,       // the volume failed in a way zero-filling cannot cover: the record's own read
  TargetExists,     // a file of that name exists; it is left untouched
  TargetFailed,     // the target cannot be created or written (disk full, no rights...)
  BadGeometry,      // the geometry passed in is impossible (zero or oversized sizes)
};

// A short English reason for messages and the CLI ("the record is in use again").
const char* RecoverStatusText(RecoverStatus status);

struct RecoverResult {
  RecoverStatus status = RecoverStatus::TargetFailed;
  uint64_t bytes = 0;  // content length written
  // Content bytes that could not be had and were written as zeros: unreadable
  // sectors, clusters the runs put past the volume or on clusters the file
  // holds already, clusters below the data's end that no run maps,
  // compression units that do not decode. Sparse runs and bytes past the
  // initialized size are zeros by the file's own account and not counted.
  uint64_t zeroFilled = 0;
  // Bytes of the recorded size not written at all: a size larger than the
  // volume beyond what the runs hold, a resident value shorter than its
  // recorded length.
  uint64_t missing = 0;
  std::string detail;   // one line with specifics (errno text...), may be empty
  int systemError = 0;  // the errno behind a TargetFailed, 0 when none
  // The record's standard information times (NTFS times: 100 ns units since
  // 1601); a written file has its modification and access times. Linux keeps
  // no creation time: it is only reported.
  std::optional<uint64_t> created;
  std::optional<uint64_t> modified;
  std::optional<uint64_t> accessed;
  bool timesKept = false;  // the target took the modification and access times
  std::string sha256;      // of the content written, when RecoverySource::HashContent asked
  bool written() const { return status == RecoverStatus::Written; }
  // Written, with every byte of the recorded content.
  bool whole() const { return written() && zeroFilled == 0 && missing == 0; }
};

// What a written file lacks, in one line ("12288 bytes unreadable, written as
// zeros", "... bytes of its recorded size missing"); empty when it is whole.
std::string IncompleteText(const RecoverResult& result);

// One volume opened for a whole recovery: the volume's size and the MFT's
// map are had once, not once per file.
class RecoverySource {
 public:
  RecoverySource(const VolumeSource& volume, const TDISK_INFORMATION& diskInfo);
  RecoverySource(const std::string& volumePath, const TDISK_INFORMATION& diskInfo)
      : RecoverySource(VolumeSource{volumePath}, diskInfo) {}

  // Reads the record at byte offset `location` again, checks it is still a
  // deleted file, and streams its content into a temporary file beside
  // targetPath, which takes the target's name only when complete. Never
  // replaces an existing file and never leaves a partial one. Never writes to
  // the volume.
  RecoverResult Recover(int64_t location, const std::string& targetPath);
  // The same into a directory already open (the caller keeps it open): only
  // targetPath's last name counts, the rest says where for messages.
  RecoverResult Recover(int64_t location, const std::string& targetPath, int directoryFd);
  // The same checks and the same content into any sink: the preview reads
  // into memory this way. A sink that answers Enough ends the restore early,
  // Written with `bytes` what it took. Nothing of a file is made here.
  RecoverResult Recover(int64_t location, ContentSink& sink);
  // From now on each restore also gives the sha256 of what it wrote.
  void HashContent() { hashContent_ = true; }
  bool HashesContent() const { return hashContent_; }

  // What the recovery of one file asks of its volume.
  VolumeHandle Volume() const { return volume_.Handle(); }
  const TDISK_INFORMATION& Geometry() const { return geometry_; }
  uint64_t VolumeClusters() const { return volumeClusters_; }
  // The MFT's map, loaded on first use; null (with the reason) when it
  // cannot be.
  const MftLayout* Mft(std::string* error);

 private:
  std::string path_;
  TDISK_INFORMATION geometry_;
  VolumeFile volume_;
  bool geometryUsable_ = false;
  uint64_t volumeClusters_ = 0;
  std::optional<MftLayout> mft_;
  MftLoadError mftError_ = MftLoadError::None;
  bool mftTried_ = false;
  bool hashContent_ = false;
};

// An NTFS time as a time of the system's clock; nothing for 0 (not set).
std::optional<timespec> SystemTimeOf(uint64_t fileTime);

// One file through a source of its own: RecoverySource::Recover at the
// location text's offset.
RecoverResult RecoverFile(const VolumeSource& drive, const std::string& location,
                          const TDISK_INFORMATION& diskInfo, const std::string& targetPath);
inline RecoverResult RecoverFile(const std::string& drive, const std::string& location,
                                 const TDISK_INFORMATION& diskInfo, const std::string& targetPath) {
  return RecoverFile(VolumeSource{drive}, location, diskInfo, targetPath);
}

}  // namespace tovrin

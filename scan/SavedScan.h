#pragma once

// A scan saved to one file and opened again without reading the volume: its
// rows, the volume they point into (path, byte range, serial, geometry,
// size) and when it was scanned. A restore from a saved scan first checks
// that the volume it opens is that volume (CheckSameVolume).
//
// The file is an SQLite database (through Qt's SQL module), so that a scan
// of millions of rows is written in one transaction (a file that is not
// complete is never left under the name), read back typed, and looked into
// with any SQLite tool. Its application_id says what it is; PRAGMA
// user_version is the format's version. Format 1:
//
//   meta(key TEXT PRIMARY KEY, value TEXT)
//     format = "tovrin-scan", min_reader_version (a reader older than this
//     refuses the file), program_version, scanned_at (UTC, ISO 8601),
//     walk ("complete" or "stopped")
//   volumes(id INTEGER PRIMARY KEY, path BLOB, offset, length, partition,
//           serial TEXT (hex), bytes_per_sector, sectors_per_cluster,
//           bytes_per_cluster, bytes_per_record, size_bytes, label TEXT)
//     id 1 is the volume that was scanned: `offset` and `length` its byte
//     range of `path` (-1 up to the end). Volumes found on the disk by a
//     deeper search get further ids, with their own offset and geometry.
//   rows(id INTEGER PRIMARY KEY (list order), volume (volumes.id),
//        source TEXT ("mft", "sweep": a record found outside the MFT's map,
//        "carved": a file found by its content), record, location (byte
//        offset of the record on its volume; NULL for a carved row), name,
//        ext, size_text, bytes, created, modified (the texts shown),
//        created_time, modified_time (NTFS times; NULL when none),
//        detailed, clusters, lost_clusters, folder, now_in)
//   extents(row (rows.id), seq, offset, length): the byte stretches of the
//        disk a carved row's content lies in, in order
//
// A reader takes the columns it knows by name and leaves the others: a
// later format adds columns and tables, and raises min_reader_version only
// when an older reader would misread what it finds (a reader refuses a
// file whose min_reader_version is above its own format, or is no number).
// So the rest of a found volume (where its records' locations start, its
// cluster count, where its MFT lies, whether its file system is gone) goes
// into new columns of `volumes` and a table of its MFT's extents, and a
// row's unreadable clusters into a new column of `rows`, without breaking
// files of format 1. This program lists and restores only rows of source
// "mft" on volume 1 (TakeRowsOfScannedVolume) and says how many others it
// leaves out: it cannot read them at their place.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/Geometry.h"
#include "ntfs/Volume.h"
#include "scan/ResultRow.h"

namespace tovrin {

inline constexpr int kSavedScanVersion = 1;
// "TVRS", in the database header's application_id.
inline constexpr uint32_t kSavedScanApplicationId = 0x54565253;

// What tells a volume from another: the boot sector's serial and geometry,
// and its size.
struct VolumeIdentity {
  uint64_t serial = 0;
  TDISK_INFORMATION geometry{};
  int64_t bytes = -1;  // the volume's bytes (its range); -1 unknown
  friend bool operator==(const VolumeIdentity&, const VolumeIdentity&) = default;
};

// The identity of an NTFS volume; nullopt when it cannot be opened (errno
// in *openError) or holds no NTFS boot sector with a usable geometry.
std::optional<VolumeIdentity> ReadVolumeIdentity(const VolumeSource& volume,
                                                 int* openError = nullptr);

enum class VolumeMatch {
  Same,
  CannotOpen,     // the volume cannot be opened now
  NotNtfs,        // it holds no NTFS volume (or an impossible geometry)
  OtherSerial,    // another volume: its serial differs
  OtherGeometry,  // the same serial with another geometry: not the volume scanned
};

struct VolumeCheck {
  VolumeMatch match = VolumeMatch::Same;
  std::optional<VolumeIdentity> found;  // what the volume holds now, when it is NTFS
  int openError = 0;
};

// Whether `volume` is the one whose identity was saved: the same serial and
// geometry. (Its size may differ: an image cut short is still that volume.)
VolumeCheck CheckSameVolume(const VolumeSource& volume, const VolumeIdentity& expected);
// The check's outcome in one English line for tovrin-cli ("the volume's
// serial is 1234ABCD5678EF90, the scan's 21055FC5201AC2E8"); empty for Same.
std::string VolumeCheckText(const VolumeCheck& check, const VolumeIdentity& expected);

// A stretch of bytes on the disk.
struct ByteExtent {
  int64_t offset = 0;
  int64_t length = 0;
  friend bool operator==(const ByteExtent&, const ByteExtent&) = default;
};

// Where a row comes from, beyond what TResultRow holds.
struct RowOrigin {
  RowSource source = RowSource::Mft;
  int volume = 0;                   // index into SavedScan::volumes
  std::vector<ByteExtent> extents;  // Carved: where its content lies
  friend bool operator==(const RowOrigin&, const RowOrigin&) = default;
};

struct SavedVolume {
  VolumeSource source;
  VolumeIdentity identity;
  QString label;
};

struct SavedScan {
  std::vector<SavedVolume> volumes;  // [0] the volume scanned
  QDateTime scannedAt;               // when the walk began
  bool complete = true;              // false: the walk was stopped
  std::vector<TResultRow> rows;      // in list order
  // One per row, or none at all when every row is a record of the MFT of
  // volumes[0].
  std::vector<RowOrigin> origins;
  QString programVersion;
};

// The rows this program lists and restores, taken out of `scan` in their
// order: the records of the MFT of the volume scanned (volumes[0]). Rows a
// later program found elsewhere (a sweep's records, another volume's, files
// carved by content) would be read at the wrong place or not at all: they
// are left out and counted in *leftOut.
std::vector<TResultRow> TakeRowsOfScannedVolume(SavedScan& scan, size_t* leftOut);

// The file begins as a saved scan does: an SQLite database whose
// application_id is kSavedScanApplicationId.
bool LooksLikeSavedScan(const std::string& path);

// Writes the scan to a new file at `path`; never replaces an existing one,
// and leaves nothing under the name unless it is complete. `progress`, when
// given, hears the rows written so far now and then. False with a one-line
// reason in *error.
bool WriteSavedScan(const std::string& path, const SavedScan& scan, std::string* error,
                    const std::function<void(size_t rowsWritten)>& progress = {});
// The same into a directory held open (its descriptor, O_PATH or not): the
// file `name` is made in that directory, whatever its path names meanwhile.
// directoryPath names it in messages (and, where /proc is not mounted, is the
// way SQLite reaches it).
bool WriteSavedScanAt(int directoryFd, const std::string& directoryPath, const std::string& name,
                      const SavedScan& scan, std::string* error,
                      const std::function<void(size_t rowsWritten)>& progress = {});

// Reads a saved scan. nullopt with a one-line reason in *error when it is no
// saved scan, of a version this program cannot read, or damaged.
std::optional<SavedScan> ReadSavedScan(const std::string& path, std::string* error);

}  // namespace tovrin

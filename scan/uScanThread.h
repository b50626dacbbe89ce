#pragma once

// The scan: walks the MFT of one NTFS volume and hands every deleted file
// record to the window as a row. Plain C++ on whatever thread runs Execute;
// it reaches the window only through ScanWindow.

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ntfs/uNTFS.h"
#include "scan/ClusterOwners.h"
#include "scan/HugePages.h"
#include "scan/ResultRow.h"
#include "scan/ScanWindow.h"

namespace tovrin {

// How a scan ended. Only Walked ends through the scan's window (EndScan in
// scan/ScanEnd.h); the others end without a word to it, and the front end
// says why: the main window with EndScan, tovrin-cli with an error line.
enum class ScanOutcome {
  Walked,         // the walk ran (to the end, stopped, or over no record at all)
  CannotOpen,     // the volume could not be opened
  NotNtfs,        // no NTFS boot sector, or a geometry that cannot be
  MftUnreadable,  // record 0 or the MFT's data attribute cannot be used
};

struct ScanResult {
  ScanOutcome outcome = ScanOutcome::CannotOpen;
  std::string detail;  // one line on what went wrong, for tovrin-cli
  // Why a volume could not be opened, alone: the system's text ("No such
  // file or directory", "not a regular file or block device").
  std::string reason;
  // Why the MFT is unreadable: record 0 gave no map, or its $DATA flags
  // (compressed, encrypted, sparse) end the scan.
  MftLoadError mftError = MftLoadError::None;
  uint16_t mftFlags = 0;
  int64_t recordsExamined = 0;  // records the walk looked at (the final progress position)
  int64_t rowsReported = 0;     // rows handed to the window by this walk
  bool stopped = false;         // StopScan ended the walk early
  // MFT records the walk could not read (a read error, or the volume ends
  // before them), whose files are therefore not listed: how many, and the
  // bytes from the first one's start to the last one's end.
  int64_t unreadableRecords = 0;
  int64_t firstUnreadableByte = -1;
  int64_t lastUnreadableByte = -1;
  // Bytes of the volume its boot sector describes that the image or device
  // does not hold (it was cut short); 0 when it holds them all.
  int64_t missingBytes = 0;
  // Stretches of the device or image (its own byte numbers) that reads
  // found unreadable while the scan ran (sectors a failing disk gave up on
  // after a retry, an EnCase image's chunks whose checksum failed), and why.
  std::vector<ByteRange> foundUnreadable;
  std::string foundUnreadableCause;
};

// How often the walk reaches across to the window. The window ends in the
// same state whatever the pacing; only how smoothly it gets there differs.
struct ScanPacing {
  size_t rowBatch = 4096;                      // rows handed over at most at once
  std::chrono::milliseconds interval{100};     // progress at least this often
  std::chrono::milliseconds rowInterval{250};  // waiting rows at least this often
  int progressStepsPerRange = 100;             // progress moves by 1% of the range
  size_t chunkBytes = size_t{1} << 20;         // MFT bytes read in one go
  // A helper thread reads the MFT ahead of the walk: the kernel's copy of
  // the MFT, half of what is left of the scan's time, runs beside the walk
  // (bench/README.md).
  bool readAhead = true;
};

class TScanThread {
 public:
  TScanThread(VolumeSource curDrive, ScanWindow& window, ScanPacing pacing = {});
  TScanThread(const std::string& curDrive, ScanWindow& window, ScanPacing pacing = {})
      : TScanThread(VolumeSource{curDrive}, window, pacing) {}

  // The whole scan, start to end message. Raises IsScanning first and lowers
  // it on every way out.
  ScanResult Execute();

  // The volume being scanned: a block device or an image file, whole or one
  // partition of it.
  VolumeSource FcurDrive;
  // The geometry taken from its boot sector.
  TDISK_INFORMATION diskInfo{};
  // The texts of the row at hand; FLocation is the caption, "0x" included.
  QString FLocation;
  QString FFileName;
  QString FFileExt;
  QString FFileSize;
  QString FCreateTime;
  QString FLastTime;

  // Byte offset of MFT record 0, clusters the MFT's run list maps, and the
  // records the walk takes the MFT to hold (records 16 to MFTRecordCount - 1
  // are walked).
  int64_t MFTOffset = 0;
  int64_t MFTDataSpan = 0;
  int32_t MFTRecordCount = 0;

 private:
  // Everything from the boot sector to the last record, with the volume open.
  ScanResult PrepareAndWalk(VolumeHandle volume);
  void WalkRecords(VolumeHandle volume, const MftLayout& layout, ScanResult& result);
  // The clusters of a record that is not a deleted file's base record (in
  // use, a directory, an extension record) go to the index; true when it was
  // one.
  bool AddOtherOwner(ClusterOwners& owners, uint64_t i, const CheckedRecord& record,
                     const OwnerRecord* base);
  // A deleted extension record's base record further on in the MFT, read
  // ahead (once per base), so that the index counts the extension's clusters
  // for its file from the start; null when there is none to read.
  const OwnerRecord* BaseAhead(VolumeHandle volume, const MftLayout& layout, uint64_t i,
                               const CheckedRecord& record, const ClusterOwners& owners);
  // Looks into the records in use for the holders the index wants.
  void FindHoldersInUse(VolumeHandle volume, const MftLayout& layout, ClusterOwners& owners);
  // After the walk: how much of each row's file is lost, and where it was,
  // handed to the window by record number.
  void HandOverDetails(VolumeHandle volume, const MftLayout& layout, ClusterOwners& owners);
  // A deleted base record that lacks one of the attributes a row needs may
  // hold it in its extension records: fills in the missing ones through its
  // attribute list (copies kept in listed*_); false when one stays missing.
  bool FindInExtensions(ExtensionAttributes& extensions, uint64_t i, const CheckedRecord& record,
                        std::span<const uint8_t>& info, std::span<const uint8_t>& name,
                        std::span<const uint8_t>& data);
  // Moves the row fields into the batch for the window.
  void AddFileItem(uint64_t record, int64_t bytes);
  void HandOverRows();

  ScanWindow& window_;
  ScanPacing pacing_;
  std::vector<TResultRow> pending_;
  // What the details of each row are worked out from, in row order.
  struct RowFacts {
    uint64_t record;
    ClusterOwners::OwnerId owner;
    uint64_t parentReference;
  };
  std::vector<RowFacts, HugePageAllocator<RowFacts>> facts_;
  int64_t rowsReported_ = 0;
  std::vector<uint8_t> listedInfo_;
  std::vector<uint8_t> listedName_;
  std::vector<uint8_t> listedData_;
  std::unordered_map<uint64_t, std::optional<OwnerRecord>> basesAhead_;
  std::vector<uint8_t> baseBuffer_;
};

}  // namespace tovrin

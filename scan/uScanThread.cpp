#include "scan/uScanThread.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "scan/MftRecordReader.h"
#include "scan/RowTexts.h"
#include "scan/ScanEnd.h"
#include "scan/ScanFlags.h"

namespace tovrin {

namespace {

using Clock = std::chrono::steady_clock;

// The file system's own files: never reported.
constexpr uint64_t kFirstUserRecord = 16;

constexpr int64_t kRecordsBetweenClockLooks = 64;

QString Text(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Moves the progress bar in steps: when the position has grown by a step or
// the interval has passed, and to the exact count at the end.
class ProgressPacer {
 public:
  ProgressPacer(ScanWindow& window, int64_t range, const ScanPacing& pacing)
      : window_(window),
        step_(std::max<int64_t>(1, range / std::max(1, pacing.progressStepsPerRange))),
        interval_(pacing.interval) {}

  // now: the time when the walk looked at the clock for this record, else empty.
  void Examined(int64_t position, std::optional<Clock::time_point> now) {
    if (position - shown_ >= step_) {
      Show(position, now.value_or(Clock::now()));
    } else if (now && *now - shownAt_ >= interval_) {
      Show(position, *now);
    }
  }
  void Finish(int64_t position) {
    if (position != shown_) Show(position, Clock::now());
  }

 private:
  void Show(int64_t position, Clock::time_point now) {
    window_.SetProgressPosition(position);
    shown_ = position;
    shownAt_ = now;
  }

  ScanWindow& window_;
  int64_t step_;
  std::chrono::milliseconds interval_;
  int64_t shown_ = 0;
  Clock::time_point shownAt_ = Clock::now();
};

// The records the walk takes the MFT to hold: what its run list maps, never
// more than the volume can hold nor than the count's 32 bits carry.
int64_t RecordCountOf(int64_t dataSpan, uint32_t bytesPerCluster, uint32_t bytesPerFileRecord,
                      int64_t volumeBytes) {
  if (dataSpan <= 0 || bytesPerCluster == 0 || bytesPerFileRecord == 0) return 0;
  int64_t mftBytes = 0;
  int64_t count = __builtin_mul_overflow(dataSpan, int64_t{bytesPerCluster}, &mftBytes)
                      ? std::numeric_limits<int64_t>::max()
                      : mftBytes / bytesPerFileRecord;
  if (volumeBytes > 0) count = std::min(count, volumeBytes / bytesPerFileRecord);
  return std::min<int64_t>(count, std::numeric_limits<int32_t>::max());
}

}  // namespace

TScanThread::TScanThread(VolumeSource curDrive, ScanWindow& window, ScanPacing pacing)
    : FcurDrive(std::move(curDrive)), window_(window), pacing_(pacing) {}

ScanResult TScanThread::Execute() {
  IsScanning = true;
  pending_.clear();
  rowsReported_ = 0;
  ScanResult result;
  {
    VolumeFile volume(FcurDrive);
    if (volume.IsOpen()) {
      result = PrepareAndWalk(volume.Handle());
    } else {
      result.outcome = ScanOutcome::CannotOpen;
      result.reason = volume.ErrorText();
      result.detail = "cannot open " + VolumeSourceText(FcurDrive) + ": " + result.reason;
    }
  }
  IsScanning = false;
  if (result.outcome == ScanOutcome::Walked) EndScan(window_, result);
  return result;
}

ScanResult TScanThread::PrepareAndWalk(VolumeHandle volume) {
  ScanResult result;
  const BootSector boot = ReadBootSector(volume);
  const std::optional<TDISK_INFORMATION> geometry =
      IsNtfsBootSector(boot) ? DeriveGeometry(boot) : std::nullopt;
  // The MFT's map is loaded once: the label comes from it, then the walk.
  MftLayout layout;
  MftLoadError why = MftLoadError::None;
  const bool mftLoaded =
      geometry && layout.Load(volume, *geometry, MftOffsetOf(boot),
                              VolumeClustersOf(boot, VolumeByteSize(volume)), &why);
  const VolumeSummaryTexts summary =
      SummaryTextsOf(boot, mftLoaded ? VolumeLabelOf(volume, layout) : std::string());
  window_.SetCaption(ScanLabel::DriveName, Text(summary.name));
  window_.SetCaption(ScanLabel::DriveSerial, Text(summary.serial));

  if (!geometry) {
    result.outcome = ScanOutcome::NotNtfs;
    result.detail = VolumeSourceText(FcurDrive) + " is not an NTFS volume";
    return result;
  }
  diskInfo = *geometry;
  window_.SetCaption(ScanLabel::DriveSize, Text(summary.size));
  MFTOffset = MftOffsetOf(boot);
  window_.SetCaption(ScanLabel::DriveMFTLocation, Text(summary.mftLocation));

  if (!mftLoaded) {
    result.outcome = ScanOutcome::MftUnreadable;
    result.mftError = why;
    result.detail =
        "cannot read the MFT of " + VolumeSourceText(FcurDrive) + ": " + MftLoadErrorText(why);
    return result;
  }
  const uint16_t flags =
      ReadU16(layout.Record0Data().Bytes(), attribute_field::kAttributeFlags).value_or(0);
  // Only these flag values, as whole values, end the scan.
  if (flags == attribute_flag::kLznt1 || flags == attribute_flag::kEncrypted ||
      flags == attribute_flag::kSparse) {
    result.outcome = ScanOutcome::MftUnreadable;
    result.mftFlags = flags;
    result.detail = "the MFT of " + VolumeSourceText(FcurDrive) +
                    " is compressed, encrypted or sparse (flags 0x" + HexText(flags, 4) + ")";
    return result;
  }

  MFTDataSpan = layout.DataSpanClusters();
  MFTRecordCount = static_cast<int32_t>(RecordCountOf(
      MFTDataSpan, diskInfo.BytesPerCluster, diskInfo.BytesPerFileRecord, VolumeByteSize(volume)));
  // Shown as the 64-bit product, wrapping like the count's own arithmetic would.
  const uint64_t mftBytes = static_cast<uint64_t>(MFTDataSpan) * diskInfo.BytesPerCluster;
  window_.SetCaption(ScanLabel::DriveMFTSize, QStringLiteral("MFT大小 : ") +
                                                  QString::number(static_cast<int64_t>(mftBytes)) +
                                                  QStringLiteral(" Byte"));
  window_.SetCaption(ScanLabel::DriveMFTRecordsCount,
                     QStringLiteral("文件数量 : ") + QString::number(MFTRecordCount));
  // Published only now, together with emptying the list: a scan that ends
  // before its walk leaves the rows of the last scan with the volume they
  // point into, and a restore of them still reads that volume.
  window_.SetDiskInfo(diskInfo, FcurDrive);
  window_.ClearRows();
  window_.SetProgressRange(std::max<int64_t>(0, int64_t{MFTRecordCount} - 16));
  window_.SetScanButtonCaption(QStringLiteral("停止扫描"));
  window_.SetButtonEnabled(ScanButton::Recover, false);

  result.outcome = ScanOutcome::Walked;
  WalkRecords(volume, layout, result);
  return result;
}

void TScanThread::WalkRecords(VolumeHandle volume, const MftLayout& layout, ScanResult& result) {
  const uint64_t count = MFTRecordCount > 0 ? static_cast<uint64_t>(MFTRecordCount) : 0;
  MftRecordReader reader(volume, layout, diskInfo.BytesPerFileRecord, count, pacing_.chunkBytes);
  ExtensionAttributes extensions(volume, layout, count);
  ProgressPacer progress(window_, std::max<int64_t>(0, int64_t{MFTRecordCount} - 16), pacing_);
  TimeTextFormatter times;
  Clock::time_point rowsHandedAt = Clock::now();
  int64_t examined = 0;
  const bool flagsBeforeFixup = diskInfo.BytesPerSector >= record_field::kRecordFlags + 4;

  for (uint64_t i = kFirstUserRecord; i < count; ++i) {
    if (StopScan) {
      result.stopped = true;
      break;
    }
    ++examined;
    // The clock is looked at every few records only: a record takes about a microsecond.
    std::optional<Clock::time_point> now;
    if (examined % kRecordsBetweenClockLooks == 0) now = Clock::now();
    progress.Examined(examined, now);
    if (now && !pending_.empty() && *now - rowsHandedAt >= pacing_.rowInterval) {
      HandOverRows();
      rowsHandedAt = *now;
    }

    int64_t offset = -1;
    const std::span<uint8_t> record = reader.Record(i, offset);
    if (record.empty()) continue;
    // The flags lie in the first sector, which the fixup leaves alone but for its
    // last two bytes: records in use (most of them) are passed over unrepaired.
    if (flagsBeforeFixup && ReadU16(record, record_field::kRecordFlags) != uint16_t{0}) continue;
    if (!FixupRecord(record, diskInfo)) continue;
    const std::optional<CheckedRecord> checked = CheckedRecord::Of(record);
    if (!checked || checked->Flags() != 0) continue;
    // An extension record's attributes belong to its base record's row.
    if (checked->BaseRecord() != 0) continue;
    std::span<const uint8_t> info = FindAttributeSpan(*checked, kStandardInformation, false);
    std::span<const uint8_t> name = FindAttributeSpan(*checked, kFileName, true);
    std::span<const uint8_t> data = FindAttributeSpan(*checked, kData, false);
    if ((info.empty() || name.empty() || data.empty()) &&
        !FindInExtensions(extensions, i, *checked, info, name, data))
      continue;

    const int64_t size = DataSizeOf(data);
    FLocation = Text(HexText(static_cast<uint64_t>(offset), 2));
    FFileName = FileNameOf(name);
    FFileExt = ExtensionOf(FFileName);
    FFileSize = SizeText(size);
    // A standard information too short for a time gives that time no text.
    const std::optional<uint64_t> created = ReadU64(info, attribute_field::kCreationTime);
    const std::optional<uint64_t> modified = ReadU64(info, attribute_field::kModificationTime);
    FCreateTime = created ? times.Text(*created) : QString();
    FLastTime = modified ? times.Text(*modified) : QString();
    AddFileItem(i, size);
    if (pending_.size() >= pacing_.rowBatch) {
      HandOverRows();
      rowsHandedAt = Clock::now();
    }
  }
  HandOverRows();
  progress.Finish(examined);
  result.recordsExamined = examined;
  result.rowsReported = rowsReported_;
}

bool TScanThread::FindInExtensions(ExtensionAttributes& extensions, uint64_t i,
                                   const CheckedRecord& record, std::span<const uint8_t>& info,
                                   std::span<const uint8_t>& name, std::span<const uint8_t>& data) {
  // Only a record with an attribute list can have attributes elsewhere.
  if (!extensions.Load(i, record)) return false;
  struct Wanted {
    std::span<const uint8_t>& found;
    uint32_t type;
    bool skipDosNames;
    std::vector<uint8_t>& copy;
  };
  for (const Wanted& w :
       {Wanted{info, kStandardInformation, false, listedInfo_},
        Wanted{name, kFileName, true, listedName_}, Wanted{data, kData, false, listedData_}}) {
    if (!w.found.empty()) continue;
    if (!extensions.Find(w.type, w.skipDosNames, w.copy)) return false;
    w.found = w.copy;
  }
  return true;
}

void TScanThread::AddFileItem(uint64_t record, int64_t bytes) {
  TResultRow row;
  row.caption = QStringLiteral("0x") + FLocation;
  row.name = std::move(FFileName);
  row.ext = std::move(FFileExt);
  row.size = std::move(FFileSize);
  row.created = std::move(FCreateTime);
  row.modified = std::move(FLastTime);
  row.record = record;
  row.bytes = bytes;
  pending_.push_back(std::move(row));
}

void TScanThread::HandOverRows() {
  if (pending_.empty()) return;
  rowsReported_ += static_cast<int64_t>(pending_.size());
  window_.AppendRows(std::move(pending_));
  pending_.clear();
  pending_.reserve(std::min<size_t>(pacing_.rowBatch, 4096));
}

}  // namespace tovrin

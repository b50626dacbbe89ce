#include "scan/uScanThread.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "scan/HugePages.h"
#include "scan/MftRecordReader.h"
#include "scan/OriginalPaths.h"
#include "scan/RecordOwners.h"
#include "scan/RowTexts.h"
#include "scan/ScanEnd.h"
#include "scan/ScanFlags.h"
#include "scan/VolumeSummary.h"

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

// The attributes a row is made of, found in one walk over the record as
// FindAttributeSpan finds each (the first standard information, the first
// long file name, the first data attribute); and whether the record holds
// clusters or keeps attributes elsewhere.
struct RowAttributes {
  std::span<const uint8_t> info;
  std::span<const uint8_t> name;
  std::span<const uint8_t> data;
  bool clustersOrList = false;
};

RowAttributes RowAttributesOf(const CheckedRecord& record) {
  RowAttributes found;
  bool nameSought = true;
  AttributeWalker walker(record);
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
    const uint32_t type = TypeCodeOf(attribute);
    if (type == kAttributeList || IsNonResident(attribute)) found.clustersOrList = true;
    if (type == kStandardInformation && found.info.empty()) found.info = attribute;
    if (type == kData && found.data.empty()) found.data = attribute;
    if (type == kFileName && nameSought) {
      // A name space byte that is not there ends the search, as in FindAttributeSpan.
      const auto nameSpace = NameSpaceOf(record.Bytes(), attribute);
      if (!nameSpace || IsLongNameSpace(*nameSpace)) {
        nameSought = false;
        if (nameSpace) found.name = attribute;
      }
    }
  }
  return found;
}

// The stretches of clusters of [first, first + count) that hold a byte known
// to be unreadable.
void UnreadableClustersIn(VolumeHandle volume, uint64_t clusterBytes, uint64_t first,
                          uint64_t count, ClusterOwners::Stretches& out) {
  // Asked of clusters inside the volume only, whose bytes a 64-bit offset reaches.
  const std::vector<ByteRange> bad =
      UnreadableBytes(volume, static_cast<int64_t>(first * clusterBytes),
                      static_cast<int64_t>(count * clusterBytes));
  uint64_t counted = first;  // the clusters below this are had
  for (const ByteRange& r : bad) {
    const uint64_t from = std::max(static_cast<uint64_t>(r.begin) / clusterBytes, counted);
    const uint64_t to = (static_cast<uint64_t>(r.end) + clusterBytes - 1) / clusterBytes;
    if (to <= from) continue;
    // Two ranges in one cluster make one stretch.
    if (!out.empty() && out.back().first + out.back().second == from) {
      out.back().second += to - from;
    } else {
      out.emplace_back(from, to - from);
    }
    counted = to;
  }
}

void NoteUnreadableRecord(ScanResult& result, int64_t offset, uint32_t recordBytes) {
  ++result.unreadableRecords;
  if (result.firstUnreadableByte < 0) result.firstUnreadableByte = offset;
  result.lastUnreadableByte = offset + static_cast<int64_t>(recordBytes) - 1;
}

// Whether a record not deleted may hold clusters: a look at its attribute
// headers as they lie on the volume, before any repair, so that the many
// records in use with every value inside them cost no more. The look ends
// where the attribute walk of the repaired record would; a header field that
// the update sequence may cover (the last two bytes of a 512-byte stride) is
// left to that walk.
bool MayHoldClusters(std::span<const uint8_t> record) {
  const auto first = ReadU16(record, record_field::kFirstAttributeOffset);
  const auto used = ReadU32(record, record_field::kBytesInUse);
  if (!first || !used) return false;
  const size_t end = std::min<size_t>(*used, record.size());
  constexpr size_t kHeaderBytes = attribute_field::kNonResidentFlag + 1;
  for (size_t at = *first; at + 8 <= end;) {
    if (at % kUpdateSequenceStride + kHeaderBytes > kUpdateSequenceStride - 2) return true;
    const uint32_t type = *ReadU32(record, at + attribute_field::kTypeCode);
    const uint32_t length = *ReadU32(record, at + attribute_field::kAttributeLength);
    if (type == kEndOfAttributes || length < 16) return false;
    if (at + kHeaderBytes <= end && record[at + attribute_field::kNonResidentFlag] == 1)
      return true;
    if (length >= end - at) return false;
    at += length;
  }
  return false;
}

// Whether the walk wants an unrepaired record: not one in use, and of the
// others with flags set, only those that may hold clusters.
// The flags lie in the first sector, which the fixup leaves alone but for its
// last two bytes, so this holds before the record is repaired.
bool MayBeADeletedFile(std::span<const uint8_t> record) {
  const uint16_t flags = *ReadU16(record, record_field::kRecordFlags);
  if ((flags & record_flag::kInUse) != 0) return false;
  return flags == 0 || MayHoldClusters(record);
}

}  // namespace

TScanThread::TScanThread(VolumeSource curDrive, ScanWindow& window, ScanPacing pacing)
    : FcurDrive(std::move(curDrive)), window_(window), pacing_(pacing) {}

ScanResult TScanThread::Execute() {
  IsScanning = true;
  pending_.clear();
  facts_.clear();
  rowsReported_ = 0;
  ScanResult result;
  {
    VolumeFile volume(FcurDrive);
    if (volume.IsOpen()) {
      result = PrepareAndWalk(volume.Handle());
      result.foundUnreadable = FoundUnreadableBytes(volume.Handle());
      if (!result.foundUnreadable.empty())
        result.foundUnreadableCause = volume.Handle().source->FoundUnreadableCause();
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
  const int64_t volumeBytes = VolumeByteSize(volume);
  // The volume as its boot sector describes it: in an image cut short, what
  // lies past the end is unreadable, not outside the volume.
  const bool mftLoaded = geometry && layout.Load(volume, *geometry, MftOffsetOf(boot),
                                                 DescribedVolumeClusters(boot, volumeBytes), &why);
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
  MFTRecordCount = static_cast<int32_t>(MftRecordCount(
      MFTDataSpan, diskInfo.BytesPerCluster, diskInfo.BytesPerFileRecord, VolumeByteSize(volume)));
  // Shown as the 64-bit product, wrapping like the count's own arithmetic would.
  const uint64_t mftBytes = static_cast<uint64_t>(MFTDataSpan) * diskInfo.BytesPerCluster;
  window_.SetCaption(ScanLabel::DriveMFTSize, MftSizeCaption(static_cast<int64_t>(mftBytes)));
  window_.SetCaption(ScanLabel::DriveMFTRecordsCount, RecordCountCaption(MFTRecordCount));
  // Published only now, together with emptying the list: a scan that ends
  // before its walk leaves the rows of the last scan with the volume they
  // point into, and a restore of them still reads that volume.
  window_.SetDiskInfo(diskInfo, FcurDrive);
  window_.ClearRows();
  window_.SetProgressRange(std::max<int64_t>(0, int64_t{MFTRecordCount} - 16));
  window_.SetScanButtonCaption(QStringLiteral("停止扫描"));
  window_.SetButtonEnabled(ScanButton::Recover, false);
  if (volumeBytes >= 0 && DescribedVolumeBytes(boot) > volumeBytes) {
    result.missingBytes = DescribedVolumeBytes(boot) - volumeBytes;
    window_.WarnShortImage(result.missingBytes);
  }

  result.outcome = ScanOutcome::Walked;
  WalkRecords(volume, layout, result);
  return result;
}

void TScanThread::WalkRecords(VolumeHandle volume, const MftLayout& layout, ScanResult& result) {
  const uint64_t count = MFTRecordCount > 0 ? static_cast<uint64_t>(MFTRecordCount) : 0;
  const bool flagsBeforeFixup = diskInfo.BytesPerSector >= record_field::kRecordFlags + 4;
  MftRecordReader reader(volume, layout, diskInfo.BytesPerFileRecord, count, pacing_.chunkBytes,
                         pacing_.readAhead, flagsBeforeFixup ? &MayBeADeletedFile : nullptr);
  // The records the walk takes are copied whole.
  if (flagsBeforeFixup) reader.PrefetchAhead(diskInfo.BytesPerFileRecord);
  ExtensionAttributes extensions(volume, layout, count);
  ProgressPacer progress(window_, std::max<int64_t>(0, int64_t{MFTRecordCount} - 16), pacing_);
  TimeTextFormatter times;
  RowTextMaker texts;
  Clock::time_point rowsHandedAt = Clock::now();
  int64_t examined = 0;

  // Past the image's end no cluster can be read, and none is indexed.
  const uint64_t clusterBytes = diskInfo.BytesPerCluster;
  const int64_t volumeBytes = VolumeByteSize(volume);
  ClusterOwners owners(layout.VolumeClusters());
  if (volumeBytes >= 0)
    owners.SetReadableClusters(static_cast<uint64_t>(volumeBytes) / clusterBytes);
  owners.SetKnownUnreadable(
      [volume, clusterBytes](uint64_t first, uint64_t n, ClusterOwners::Stretches& out) {
        UnreadableClustersIn(volume, clusterBytes, first, n, out);
      });
  basesAhead_.clear();
  // The rows may be many: their facts start in a huge page of their own.
  facts_.reserve(FirstCapacity<RowFacts>(count));
  pending_.reserve(std::min<size_t>(pacing_.rowBatch, 4096));
  // The file system's own files hold clusters too ($MFT, $LogFile, $Bitmap...).
  std::vector<uint8_t> own;
  for (uint64_t i = 0; i < std::min(count, kFirstUserRecord); ++i) {
    if (!ReadMftRecord(volume, layout, i, own)) {
      const int64_t at = layout.RecordOffset(i);
      if (at >= 0 && ReadVolumeAt(volume, at, own.data(), static_cast<int64_t>(own.size())) !=
                         static_cast<int64_t>(own.size()))
        NoteUnreadableRecord(result, at, diskInfo.BytesPerFileRecord);
      continue;
    }
    if (const auto checked = CheckedRecord::Of(own))
      owners.AddAttributes(owners.AddRecord(OwnerRecord::Of(static_cast<uint32_t>(i), *checked)),
                           *checked);
  }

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
    // Repaired where the reader read it: the bytes are its own, not the volume's.
    const std::span<uint8_t> record = reader.Record(i, offset);
    // The reader sieved the record (MayBeADeletedFile): records in use (most
    // of them) come empty, looked into only when ClusterOwners::WantsHoldersInUse.
    if (record.empty()) {
      if (reader.Unreadable()) NoteUnreadableRecord(result, offset, diskInfo.BytesPerFileRecord);
      continue;
    }
    if (!FixupRecord(record, diskInfo)) continue;
    const std::optional<CheckedRecord> checked = CheckedRecord::Of(record);
    if (!checked ||
        AddOtherOwner(owners, i, *checked, BaseAhead(volume, layout, i, *checked, owners)))
      continue;
    RowAttributes found = RowAttributesOf(*checked);
    std::span<const uint8_t>& info = found.info;
    std::span<const uint8_t>& name = found.name;
    std::span<const uint8_t>& data = found.data;
    const bool complete = (!info.empty() && !name.empty() && !data.empty()) ||
                          FindInExtensions(extensions, i, *checked, info, name, data);
    // Every deleted file record that holds clusters holds them, listed or
    // not; a record with an attribute list may have them in extension
    // records. Data inside the record needs no entry.
    ClusterOwners::OwnerId owner = ClusterOwners::kNoOwner;
    if (found.clustersOrList) {
      owner =
          owners.AddRecord(OwnerRecord::Of(static_cast<uint32_t>(i), *checked, TimeKeyOf(info)));
      owners.AddAttributes(owner, *checked);
    }
    if (!complete) continue;

    const int64_t size = DataSizeOf(data);
    FLocation = texts.Location(static_cast<uint64_t>(offset));
    FFileName = FileNameOf(name);
    FFileExt = texts.Extension(FFileName);
    FFileSize = texts.Size(size);
    // A standard information too short for a time gives that time no text.
    const std::optional<uint64_t> created = ReadU64(info, attribute_field::kCreationTime);
    const std::optional<uint64_t> modified = ReadU64(info, attribute_field::kModificationTime);
    FCreateTime = created ? times.Text(*created) : QString();
    FLastTime = modified ? times.Text(*modified) : QString();
    facts_.push_back({i, owner, ReadU64(name, attribute_field::kParentReference).value_or(0)});
    AddFileItem(i, size);
    pending_.back().createdTime = created.value_or(0);
    pending_.back().modifiedTime = modified.value_or(0);
    if (pending_.size() >= pacing_.rowBatch) {
      HandOverRows();
      rowsHandedAt = Clock::now();
    }
  }
  HandOverRows();
  progress.Finish(examined);
  result.recordsExamined = examined;
  result.rowsReported = rowsReported_;
  HandOverDetails(volume, layout, owners);
}

bool TScanThread::AddOtherOwner(ClusterOwners& owners, uint64_t i, const CheckedRecord& record,
                                const OwnerRecord* base) {
  const uint16_t flags = record.Flags();
  if (flags == 0 && record.BaseReference() == 0) return false;
  if ((flags & record_flag::kInUse) != 0) return true;
  // A deleted directory's content is ordered by its times like a file's.
  const uint64_t timeKey = record.BaseReference() == 0
                               ? TimeKeyOf(FindAttributeSpan(record, kStandardInformation, false))
                               : 0;
  owners.AddAttributes(
      owners.AddRecord(OwnerRecord::Of(static_cast<uint32_t>(i), record, timeKey), base), record);
  return true;
}

const OwnerRecord* TScanThread::BaseAhead(VolumeHandle volume, const MftLayout& layout, uint64_t i,
                                          const CheckedRecord& record,
                                          const ClusterOwners& owners) {
  // Only a deleted extension record whose base lies further on: the index
  // knows every base the walk has passed that could be its file.
  const uint64_t base = ReferencedRecord(record.BaseReference());
  if (record.BaseReference() == 0 || (record.Flags() & record_flag::kInUse) != 0 || base <= i ||
      owners.HasRecord(static_cast<uint32_t>(base)))
    return nullptr;
  auto [known, added] = basesAhead_.try_emplace(base);
  if (added) known->second = ReadBaseOwner(volume, layout, base, baseBuffer_);
  return known->second ? &*known->second : nullptr;
}

void TScanThread::FindHoldersInUse(VolumeHandle volume, const MftLayout& layout,
                                   ClusterOwners& owners) {
  const uint64_t count = MFTRecordCount > 0 ? static_cast<uint64_t>(MFTRecordCount) : 0;
  // Not sieved beside the look: nearly every record in use passes, and the
  // look may end early.
  MftRecordReader reader(volume, layout, diskInfo.BytesPerFileRecord, count, pacing_.chunkBytes,
                         pacing_.readAhead);
  // Every record's attribute headers are looked at here.
  reader.PrefetchAhead(256);
  for (uint64_t i = kFirstUserRecord; i < count && !StopScan; ++i) {
    int64_t offset = -1;
    const std::span<uint8_t> record = reader.Record(i, offset);
    if (record.empty() || !MayHoldClusters(record) || !FixupRecord(record, diskInfo)) continue;
    const std::optional<CheckedRecord> checked = CheckedRecord::Of(record);
    if (!checked || (checked->Flags() & record_flag::kInUse) == 0) continue;
    if (owners.AddIfHolding(static_cast<uint32_t>(i), *checked)) break;
  }
}

void TScanThread::HandOverDetails(VolumeHandle volume, const MftLayout& layout,
                                  ClusterOwners& owners) {
  // Without the volume's bitmap no cluster is known to be free.
  VolumeBitmap bitmap;
  const bool bitmapRead = bitmap.Load(volume, layout, nullptr);
  const auto marked = [&](uint64_t first, uint64_t n) {
    return bitmapRead ? bitmap.InUse(first, n) : n;
  };
  // Holders are named once the records in use have been looked into, if they
  // must be; only records in use that hold such clusters call for a second sweep.
  owners.Resolve(marked, false);
  if (owners.WantsHoldersInUse()) {
    const size_t before = owners.ExtentCount();
    FindHoldersInUse(volume, layout, owners);
    if (owners.ExtentCount() != before) owners.Resolve(marked, false);
  }
  owners.NameHolders();
  OriginalPaths paths(volume, layout, MFTRecordCount > 0 ? uint64_t(MFTRecordCount) : 0);
  std::vector<TRowDetails> details;
  details.reserve(facts_.size());
  AdviseHugePages(details.data(), details.capacity() * sizeof(TRowDetails));
  for (const RowFacts& fact : facts_) {
    const Recoverability r = owners.Of(fact.owner);
    TRowDetails d;
    d.record = fact.record;
    d.clusters = r.clusters;
    d.lostClusters = r.lostClusters;
    d.unreadableClusters = r.unreadableClusters;
    d.unreadablePastEnd = r.pastEndClusters > 0;
    d.folder = paths.Folder(fact.parentReference);
    if (r.holder != Recoverability::kNoHolder) d.nowIn = paths.PathOf(r.holder);
    details.push_back(std::move(d));
  }
  facts_ = {};
  window_.SetRowDetails(std::move(details));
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
  row.caption = std::move(FLocation);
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

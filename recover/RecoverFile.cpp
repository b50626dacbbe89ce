#include "recover/RecoverFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "ntfs/uNTFS.h"
#include "recover/Lznt1.h"
#include "recover/TargetFile.h"

namespace tovrin {

namespace {

constexpr uint64_t kChunkBytes = 1u << 20;
// Compression units are 16 clusters of at most 4 KiB on every volume Windows
// compresses; anything far larger is a damaged header, not a file.
constexpr uint64_t kMaxUnitBytes = 4u << 20;
constexpr uint8_t kMaxUnitShift = 16;

RecoverResult Fail(RecoverStatus status, std::string detail = {}) {
  RecoverResult result;
  result.status = status;
  result.detail = std::move(detail);
  return result;
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Clusters that read as zeros though the file had content there: counted.
bool IsLostContent(ClusterState state) {
  return state == ClusterState::Lost || state == ClusterState::Unmapped;
}

// Reads the volume with sector-by-sector retry: only sectors that cannot be
// read become zeros, and are counted.
class VolumeReader {
 public:
  VolumeReader(VolumeHandle volume, const TDISK_INFORMATION& geometry)
      : volume_(volume), geometry_(geometry), volumeBytes_(VolumeByteSize(volume)) {}

  uint64_t ZeroFilled() const { return zeroFilled_; }
  void CountLost(uint64_t bytes) { zeroFilled_ = SaturatingAdd(zeroFilled_, bytes); }
  // Of the bytes counted since ZeroFilled() was `mark`, keeps at most `most`.
  void CapLostSince(uint64_t mark, uint64_t most) {
    zeroFilled_ = mark + std::min(zeroFilled_ - mark, most);
  }

  void Read(uint64_t position, uint8_t* out, size_t count) {
    if (count == 0) return;
    std::memset(out, 0, count);
    size_t readable = count;
    if (volumeBytes_ >= 0) {
      const uint64_t end = static_cast<uint64_t>(volumeBytes_);
      readable =
          position >= end ? 0 : static_cast<size_t>(std::min<uint64_t>(count, end - position));
      CountLost(count - readable);
    }
    if (readable == 0) return;
    const int64_t got = ReadVolumeAt(volume_, static_cast<int64_t>(position), out, readable);
    if (got == static_cast<int64_t>(readable)) return;
    const size_t sector = std::max<uint32_t>(geometry_.BytesPerSector, 1);
    for (size_t at = 0; at < readable; at += sector) {
      const size_t n = std::min(sector, readable - at);
      const int64_t one = ReadVolumeAt(volume_, static_cast<int64_t>(position + at), out + at, n);
      if (one != static_cast<int64_t>(n)) {
        std::memset(out + at, 0, n);
        CountLost(n);
      }
    }
  }

 private:
  VolumeHandle volume_;
  TDISK_INFORMATION geometry_;
  int64_t volumeBytes_;
  uint64_t zeroFilled_ = 0;
};

// Reads clusters [vcn, vcn + count) of the map into out. Stored clusters
// land at their place, or with pack back to back from out's start
// (compressed data); the rest of out is zeros, and lost or unmapped clusters
// are counted. Returns the stored clusters read.
uint64_t ReadClusters(const ClusterMap& map, VolumeReader& reader, uint64_t clusterBytes,
                      uint64_t vcn, uint64_t count, uint8_t* out, bool pack) {
  std::memset(out, 0, count * clusterBytes);
  uint64_t stored = 0;
  for (uint64_t done = 0; done < count;) {
    const ClusterExtent e = map.Lookup(vcn + done);
    const uint64_t n = std::min(e.clusters, count - done);
    if (e.state == ClusterState::Stored) {
      uint8_t* at = out + (pack ? stored : done) * clusterBytes;
      reader.Read(e.lcn * clusterBytes, at, n * clusterBytes);
      stored += n;
    } else if (IsLostContent(e.state)) {
      reader.CountLost(n * clusterBytes);
    }
    done += n;
  }
  return stored;
}

// The sink of a restore to a file: a TargetFile made when the record has
// checked out, with the record's times and, when asked, its hash.
class TargetFileSink : public ContentSink {
 public:
  TargetFileSink(const std::string& targetPath, int directoryFd, bool hash)
      : targetPath_(targetPath), directoryFd_(directoryFd), hash_(hash) {}

  const TargetFile& File() const { return file_; }

  SinkOutcome Open(const ContentTimes& times, uint64_t) override {
    const SinkOutcome outcome = Of(file_.Create(targetPath_, directoryFd_));
    if (outcome != SinkOutcome::Ok) return outcome;
    auto systemTime = [](const std::optional<uint64_t>& t) {
      return t ? SystemTimeOf(*t) : std::nullopt;
    };
    file_.KeepTimes(systemTime(times.accessed), systemTime(times.modified));
    if (hash_) file_.HashContent();
    return outcome;
  }
  SinkOutcome Write(const uint8_t* bytes, size_t count) override {
    return Of(file_.Write(bytes, count));
  }
  SinkOutcome Skip(uint64_t count) override { return Of(file_.Skip(count)); }
  uint64_t Position() const override { return file_.Position(); }
  SinkOutcome Close(uint64_t length) override { return Of(file_.Commit(length)); }
  void Abandon() override { file_.Discard(); }
  std::string Error() const override { return file_.Error(); }
  int ErrorNumber() const override { return file_.ErrorNumber(); }

 private:
  static SinkOutcome Of(TargetOutcome outcome) {
    switch (outcome) {
      case TargetOutcome::Ok:
        return SinkOutcome::Ok;
      case TargetOutcome::Exists:
        return SinkOutcome::Exists;
      case TargetOutcome::Failed:
        break;
    }
    return SinkOutcome::Failed;
  }

  TargetFile file_;
  std::string targetPath_;
  int directoryFd_;
  bool hash_;
};

// The data attribute as the record and its extension records hold it: the
// first piece (sizes, flags, or the resident value) and, when non-resident,
// every piece's runs in one map.
struct DataStream {
  std::vector<uint8_t> first;  // the piece at VCN 0
  std::optional<ClusterMap> map;
};

class Recovery {
 public:
  explicit Recovery(RecoverySource& source)
      : source_(source),
        geometry_(source.Geometry()),
        clusterBytes_(geometry_.BytesPerCluster),
        reader_(source.Volume(), geometry_) {}

  RecoverResult Run(int64_t location, ContentSink& sink);

 private:
  // The record at `position`, repaired; a failure that is the volume's, not
  // the record's, is ReadFailed, naming why.
  std::optional<RecoverResult> ReadRecord(int64_t position, std::vector<uint8_t>& record) {
    record.assign(geometry_.BytesPerFileRecord, 0);
    errno = 0;
    const int64_t got = ReadVolumeAt(source_.Volume(), position, record.data(),
                                     static_cast<int64_t>(record.size()));
    if (got != static_cast<int64_t>(record.size())) {
      const int error = errno;
      return Fail(RecoverStatus::ReadFailed,
                  "the file record at " + LocationText(position) + " cannot be read: " +
                      (error != 0 ? std::strerror(error) : "the volume ends before it"));
    }
    if (!FixupRecord(std::span<uint8_t>(record), geometry_))
      return Fail(RecoverStatus::NotAFileRecord);
    return std::nullopt;
  }
  // The clusters a non-resident data attribute can have: enough for its
  // size, and never more than the volume holds when that size is more than
  // the volume (damage), so no record can make the map or the output larger.
  uint64_t VcnLimit(std::span<const uint8_t> first) const;
  std::optional<RecoverResult> CollectPieces(const CheckedRecord& record, DataStream& stream);
  std::optional<RecoverResult> FollowAttributeList(const CheckedRecord& record,
                                                   std::span<const uint8_t> list,
                                                   DataStream& stream);
  RecoverResult Finish(ContentSink& sink, uint64_t length, uint64_t missing);
  // A sink that has all it wants ends the restore early, as written so far.
  RecoverResult Stopped(ContentSink& sink);
  RecoverResult SinkError(ContentSink& sink, SinkOutcome outcome);
  RecoverResult StreamPlain(const ClusterMap& map, uint64_t dataEnd, uint64_t length,
                            uint64_t missing, ContentSink& sink);
  RecoverResult StreamCompressed(const ClusterMap& map, uint64_t unitClusters, uint64_t dataEnd,
                                 uint64_t length, uint64_t missing, ContentSink& sink);

  RecoverySource& source_;
  TDISK_INFORMATION geometry_;
  uint64_t clusterBytes_;
  VolumeReader reader_;
  ContentTimes times_;
};

uint64_t Recovery::VcnLimit(std::span<const uint8_t> first) const {
  const auto realSize = static_cast<uint64_t>(
      std::max<int64_t>(ReadI64(first, attribute_field::kRealSize).value_or(0), 0));
  // Whole compression units of the largest kind: a compressed file's last
  // unit is allocated whole.
  const uint64_t clusters = CeilDiv(CeilDiv(realSize, clusterBytes_), 16) * 16;
  if (Wide{realSize} > Wide{source_.VolumeClusters()} * clusterBytes_)
    return std::min(clusters, source_.VolumeClusters());
  return clusters;
}

std::optional<RecoverResult> Recovery::FollowAttributeList(const CheckedRecord& record,
                                                           std::span<const uint8_t> list,
                                                           DataStream& stream) {
  std::vector<uint8_t> listValue;
  if (!ReadAttributeListValue(source_.Volume(), geometry_.BytesPerCluster, source_.VolumeClusters(),
                              list, listValue)) {
    return Fail(RecoverStatus::NoData, "the attribute list cannot be read");
  }
  const std::vector<ListedAttribute> entries = ParseAttributeList(listValue);

  // The standard information always stays in the base record, so its entry
  // names the base record's number.
  std::optional<uint64_t> base;
  for (const ListedAttribute& e : entries) {
    if (e.type == kStandardInformation) base = e.record;
  }
  if (!base) base = ReadU32(record.Bytes(), record_field::kRecordNumber);
  if (!base) return Fail(RecoverStatus::NoData, "the attribute list does not name the base record");

  // The unnamed $DATA pieces in VCN order, each named once: a list that
  // names one piece many times (or two pieces at one VCN) gives it once.
  std::vector<ListedAttribute> pieces;
  std::set<std::pair<uint64_t, uint16_t>> named;
  for (const ListedAttribute& e : entries) {
    if (e.type == kData && !e.named && named.insert({e.record, e.id}).second) pieces.push_back(e);
  }
  std::stable_sort(
      pieces.begin(), pieces.end(),
      [](const ListedAttribute& a, const ListedAttribute& b) { return a.firstVcn < b.firstVcn; });
  pieces.erase(std::unique(pieces.begin(), pieces.end(),
                           [](const ListedAttribute& a, const ListedAttribute& b) {
                             return a.firstVcn == b.firstVcn;
                           }),
               pieces.end());
  if (pieces.empty() || pieces.front().firstVcn != 0) return Fail(RecoverStatus::NoData);

  std::vector<uint8_t> extension;
  uint64_t extensionNumber = 0;  // what `extension` holds; 0 for nothing
  std::vector<DataRun> runs;
  for (const ListedAttribute& e : pieces) {
    // Past the clusters the file can have lies nothing of it.
    if (stream.map && e.firstVcn >= VcnLimit(stream.first)) break;
    std::span<const uint8_t> attribute;
    if (e.record == *base) {
      attribute = FindAttributeById(record.Bytes(), kData, e.id);
    } else {
      if (e.record != extensionNumber) {
        std::string error;
        const MftLayout* mft = source_.Mft(&error);
        if (mft == nullptr) return Fail(RecoverStatus::NoData, "the MFT cannot be read: " + error);
        if (!ReadMftRecord(source_.Volume(), *mft, e.record, extension)) {
          return Fail(RecoverStatus::NoData, "an extension record of the data cannot be read");
        }
        // Anything but a deleted record naming this file as its base has been reused.
        if (!IsDeletedExtensionOf(extension, *base)) {
          return Fail(RecoverStatus::NoData, "an extension record of the data has been reused");
        }
        extensionNumber = e.record;
      }
      attribute = FindAttributeById(extension, kData, e.id);
    }
    if (attribute.empty()) {
      return Fail(RecoverStatus::NoData, "a piece of the data is missing from its record");
    }
    if (stream.first.empty()) {
      stream.first.assign(attribute.begin(), attribute.end());
      // A resident value is whole in itself: nothing else belongs to it.
      if (!IsNonResident(attribute)) return std::nullopt;
      stream.map.emplace(source_.VolumeClusters(), VcnLimit(stream.first));
    }
    if (!IsNonResident(attribute) || !DecodeAttributeRuns(attribute, runs)) {
      return Fail(RecoverStatus::BadRunList, "the data run list is damaged");
    }
    stream.map->Append(e.firstVcn, runs);
  }
  return std::nullopt;
}

std::optional<RecoverResult> Recovery::CollectPieces(const CheckedRecord& record,
                                                     DataStream& stream) {
  const auto list = FindAttributeSpan(record, kAttributeList, false);
  if (!list.empty()) return FollowAttributeList(record, list, stream);
  const auto data = FindAttributeSpan(record, kData, false);
  if (data.empty()) return Fail(RecoverStatus::NoData);
  stream.first.assign(data.begin(), data.end());
  if (!IsNonResident(data)) return std::nullopt;
  std::vector<DataRun> runs;
  if (!DecodeAttributeRuns(data, runs)) {
    return Fail(RecoverStatus::BadRunList, "the data run list is damaged");
  }
  // A piece that claims to begin later leaves the clusters before it unmapped.
  const int64_t firstVcn = ReadI64(data, attribute_field::kFirstVcn).value_or(0);
  stream.map.emplace(source_.VolumeClusters(), VcnLimit(data));
  stream.map->Append(static_cast<uint64_t>(std::max<int64_t>(firstVcn, 0)), runs);
  return std::nullopt;
}

RecoverResult Recovery::SinkError(ContentSink& sink, SinkOutcome outcome) {
  sink.Abandon();
  if (outcome == SinkOutcome::Exists) return Fail(RecoverStatus::TargetExists);
  RecoverResult result = Fail(RecoverStatus::TargetFailed, sink.Error());
  result.systemError = sink.ErrorNumber();
  return result;
}

RecoverResult Recovery::Stopped(ContentSink& sink) {
  RecoverResult result;
  result.status = RecoverStatus::Written;
  result.bytes = sink.Position();
  result.zeroFilled = reader_.ZeroFilled();
  result.created = times_.created;
  result.modified = times_.modified;
  result.accessed = times_.accessed;
  return result;
}

RecoverResult Recovery::Finish(ContentSink& sink, uint64_t length, uint64_t missing) {
  const SinkOutcome outcome = sink.Close(length);
  if (outcome == SinkOutcome::Enough) return Stopped(sink);
  if (outcome != SinkOutcome::Ok) return SinkError(sink, outcome);
  RecoverResult result;
  result.status = RecoverStatus::Written;
  result.bytes = length;
  result.zeroFilled = reader_.ZeroFilled();
  result.missing = missing;
  result.created = times_.created;
  result.modified = times_.modified;
  result.accessed = times_.accessed;
  return result;
}

RecoverResult Recovery::StreamPlain(const ClusterMap& map, uint64_t dataEnd, uint64_t length,
                                    uint64_t missing, ContentSink& sink) {
  // No larger than the data: most deleted files are small.
  const uint64_t chunkClusters = std::min(std::max<uint64_t>(1, kChunkBytes / clusterBytes_),
                                          std::max<uint64_t>(1, CeilDiv(dataEnd, clusterBytes_)));
  std::vector<uint8_t> chunk(chunkClusters * clusterBytes_);
  uint64_t vcn = 0;
  while (sink.Position() < dataEnd) {
    const uint64_t left = dataEnd - sink.Position();
    const ClusterExtent e = map.Lookup(vcn);
    const bool stored = e.state == ClusterState::Stored;
    const uint64_t n = stored ? std::min(e.clusters, chunkClusters) : e.clusters;
    const uint64_t bytes = std::min(SaturatingMul(n, clusterBytes_), left);
    SinkOutcome outcome;
    if (stored) {
      // The content only: the rest of its last cluster is none of the file's,
      // and a part of it past the volume's end is no loss.
      reader_.Read(e.lcn * clusterBytes_, chunk.data(), static_cast<size_t>(bytes));
      outcome = sink.Write(chunk.data(), static_cast<size_t>(bytes));
    } else {
      if (IsLostContent(e.state)) reader_.CountLost(bytes);
      outcome = sink.Skip(bytes);
    }
    if (outcome == SinkOutcome::Enough) return Stopped(sink);
    if (outcome != SinkOutcome::Ok) return SinkError(sink, outcome);
    vcn = SaturatingAdd(vcn, n);
  }
  return Finish(sink, length, missing);
}

RecoverResult Recovery::StreamCompressed(const ClusterMap& map, uint64_t unitClusters,
                                         uint64_t dataEnd, uint64_t length, uint64_t missing,
                                         ContentSink& sink) {
  const uint64_t unitBytes = unitClusters * clusterBytes_;
  std::vector<uint8_t> stored(unitBytes);
  std::vector<uint8_t> unit(unitBytes);
  uint64_t vcn = 0;
  while (sink.Position() < dataEnd) {
    const uint64_t left = dataEnd - sink.Position();
    const ClusterExtent e = map.Lookup(vcn);
    if (e.state != ClusterState::Stored && e.clusters >= unitClusters) {
      // Whole units that read as zeros: skip them all at once.
      const uint64_t units = e.clusters / unitClusters;
      const uint64_t bytes = std::min(SaturatingMul(units, unitBytes), left);
      if (IsLostContent(e.state)) reader_.CountLost(bytes);
      const SinkOutcome outcome = sink.Skip(bytes);
      if (outcome == SinkOutcome::Enough) return Stopped(sink);
      if (outcome != SinkOutcome::Ok) return SinkError(sink, outcome);
      vcn = SaturatingAdd(vcn, units * unitClusters);
      continue;
    }
    const uint64_t bytes = std::min(unitBytes, left);
    const uint64_t lostBefore = reader_.ZeroFilled();
    const uint64_t count =
        ReadClusters(map, reader_, clusterBytes_, vcn, unitClusters, stored.data(), true);
    const uint8_t* content = stored.data();
    if (count > 0 && count < unitClusters) {
      // Fewer clusters than the unit spans: LZNT1 data. A unit that does not
      // decode is kept as stored when its clusters cover the content (a tail
      // written uncompressed), else it becomes zeros.
      if (Lznt1Decompress(std::span<const uint8_t>(stored.data(), count * clusterBytes_), unit)) {
        content = unit.data();
      } else if (count * clusterBytes_ < bytes) {
        std::fill(unit.begin(), unit.end(), uint8_t{0});
        content = unit.data();
        reader_.CountLost(bytes);
      }
    }
    // Lost clusters and a unit that does not decode are counted apart, and
    // clusters past the content too: the unit loses at most its content.
    reader_.CapLostSince(lostBefore, bytes);
    const SinkOutcome outcome =
        count == 0 ? sink.Skip(bytes) : sink.Write(content, static_cast<size_t>(bytes));
    if (outcome == SinkOutcome::Enough) return Stopped(sink);
    if (outcome != SinkOutcome::Ok) return SinkError(sink, outcome);
    vcn = SaturatingAdd(vcn, unitClusters);
  }
  return Finish(sink, length, missing);
}

RecoverResult Recovery::Run(int64_t location, ContentSink& sink) {
  std::vector<uint8_t> bytes;
  if (auto failure = ReadRecord(location, bytes)) return *failure;
  const std::optional<CheckedRecord> record = CheckedRecord::Of(bytes);
  if (!record) return Fail(RecoverStatus::NotAFileRecord, "its header does not hold together");
  if (record->Flags() != 0) return Fail(RecoverStatus::NotDeleted);
  // The standard information stays in the base record, whatever lies elsewhere.
  const auto info = FindAttributeSpan(*record, kStandardInformation, false);
  times_.created = ReadU64(info, attribute_field::kCreationTime);
  times_.modified = ReadU64(info, attribute_field::kModificationTime);
  times_.accessed = ReadU64(info, attribute_field::kAccessTime);

  DataStream stream;
  if (auto failure = CollectPieces(*record, stream)) return *failure;
  const std::span<const uint8_t> first = stream.first;

  if (!stream.map) {
    // The value as far as the attribute holds it; what its length claims
    // beyond that is missing.
    const auto value = ResidentValue(first);
    const uint32_t recorded = ReadU32(first, attribute_field::kValueLength).value_or(0);
    SinkOutcome outcome = sink.Open(times_, value.size());
    if (outcome == SinkOutcome::Ok) outcome = sink.Write(value.data(), value.size());
    if (outcome == SinkOutcome::Enough) return Stopped(sink);
    if (outcome != SinkOutcome::Ok) return SinkError(sink, outcome);
    return Finish(sink, value.size(), recorded > value.size() ? recorded - value.size() : 0);
  }

  const uint16_t flags = ReadU16(first, attribute_field::kAttributeFlags).value_or(0);
  if (flags & attribute_flag::kEncrypted)
    return Fail(RecoverStatus::Unsupported, "the content is encrypted");
  const uint16_t compression = flags & attribute_flag::kCompressionMask;
  const uint8_t unitShift = ReadU8(first, attribute_field::kCompressionUnit).value_or(0);
  if (compression != 0 &&
      (compression != attribute_flag::kLznt1 || unitShift == 0 || unitShift > kMaxUnitShift ||
       (uint64_t{1} << unitShift) * clusterBytes_ > kMaxUnitBytes)) {
    return Fail(RecoverStatus::Unsupported, "the content is compressed in an unknown way");
  }

  const int64_t realSize = ReadI64(first, attribute_field::kRealSize).value_or(-1);
  if (realSize < 0) return Fail(RecoverStatus::BadRunList, "the data size is missing or negative");
  // Bytes past the initialized size were never written: they read as zeros.
  const int64_t initialized = ReadI64(first, attribute_field::kInitializedSize).value_or(realSize);
  const ClusterMap& map = *stream.map;

  // A size beyond the volume is damage: what the runs hold is written, the
  // rest of the size is missing.
  uint64_t length = static_cast<uint64_t>(realSize);
  uint64_t missing = 0;
  if (Wide{length} > Wide{source_.VolumeClusters()} * clusterBytes_) {
    length = std::min(length, SaturatingMul(map.EndVcn(), clusterBytes_));
    missing = static_cast<uint64_t>(realSize) - length;
  }
  const uint64_t dataEnd =
      std::min(static_cast<uint64_t>(std::clamp<int64_t>(initialized, 0, realSize)), length);

  const SinkOutcome opened = sink.Open(times_, length);
  if (opened == SinkOutcome::Enough) return Stopped(sink);
  if (opened != SinkOutcome::Ok) return SinkError(sink, opened);
  const uint64_t unitClusters = compression != 0 ? uint64_t{1} << unitShift : 1;
  sink.Mapped(map, clusterBytes_, unitClusters);
  if (compression != 0) return StreamCompressed(map, unitClusters, dataEnd, length, missing, sink);
  return StreamPlain(map, dataEnd, length, missing, sink);
}

bool UsableGeometry(const TDISK_INFORMATION& g) {
  return g.BytesPerSector != 0 && g.BytesPerCluster != 0 && g.BytesPerCluster <= kMaxUnitSize &&
         g.BytesPerFileRecord != 0 && g.BytesPerFileRecord <= kMaxUnitSize;
}

}  // namespace

RecoverySource::RecoverySource(const VolumeSource& volume, const TDISK_INFORMATION& diskInfo)
    : path_(VolumeSourceText(volume)),
      geometry_(diskInfo),
      volume_(volume),
      geometryUsable_(UsableGeometry(diskInfo)) {
  if (!volume_.IsOpen() || !geometryUsable_) return;
  const int64_t deviceBytes = VolumeByteSize(volume_.Handle());
  const BootSector boot = ReadBootSector(volume_.Handle());
  const std::optional<TDISK_INFORMATION> bootGeometry =
      IsNtfsBootSector(boot) ? DeriveGeometry(boot) : std::nullopt;
  if (bootGeometry && bootGeometry->BytesPerCluster == diskInfo.BytesPerCluster) {
    volumeClusters_ = VolumeClustersOf(boot, deviceBytes);
  } else if (deviceBytes >= 0) {
    // The boot sector no longer says what the scan saw: the device's size alone.
    volumeClusters_ = CeilDiv(static_cast<uint64_t>(deviceBytes), diskInfo.BytesPerCluster);
  } else {
    volumeClusters_ = kMaxVolumeOffset / diskInfo.BytesPerCluster;
  }
}

const MftLayout* RecoverySource::Mft(std::string* error) {
  if (!mftTried_) {
    mftTried_ = true;
    MftLayout layout;
    const int64_t mftOffset = MftOffsetOf(ReadBootSector(volume_.Handle()));
    if (layout.Load(volume_.Handle(), geometry_, mftOffset, volumeClusters_, &mftError_))
      mft_ = std::move(layout);
  }
  if (!mft_ && error) *error = MftLoadErrorText(mftError_);
  return mft_ ? &*mft_ : nullptr;
}

RecoverResult RecoverySource::Recover(int64_t location, const std::string& targetPath) {
  return Recover(location, targetPath, -1);
}

RecoverResult RecoverySource::Recover(int64_t location, const std::string& targetPath,
                                      int directoryFd) {
  TargetFileSink sink(targetPath, directoryFd, hashContent_);
  RecoverResult result = Recover(location, sink);
  if (result.written()) {
    result.timesKept = sink.File().TimesKept();
    result.sha256 = sink.File().Sha256();
  }
  return result;
}

RecoverResult RecoverySource::Recover(int64_t location, ContentSink& sink) {
  if (location < 0) return Fail(RecoverStatus::BadLocation);
  if (!geometryUsable_) return Fail(RecoverStatus::BadGeometry);
  if (!volume_.IsOpen()) return Fail(RecoverStatus::VolumeNotOpened, path_);
  return Recovery(*this).Run(location, sink);
}

std::optional<timespec> SystemTimeOf(uint64_t fileTime) {
  if (fileTime == 0) return std::nullopt;
  // Seconds from 1601-01-01 to 1970-01-01.
  constexpr int64_t kEpochDifference = 11644473600;
  timespec t{};
  t.tv_sec = static_cast<time_t>(static_cast<int64_t>(fileTime / 10000000) - kEpochDifference);
  t.tv_nsec = static_cast<long>(fileTime % 10000000) * 100;
  return t;
}

const char* RecoverStatusText(RecoverStatus status) {
  switch (status) {
    case RecoverStatus::Written:
      return "restored";
    case RecoverStatus::BadLocation:
      return "the record location is not \"0x\" and hexadecimal digits";
    case RecoverStatus::VolumeNotOpened:
      return "the volume cannot be opened";
    case RecoverStatus::NotAFileRecord:
      return "no intact file record at that location";
    case RecoverStatus::NotDeleted:
      return "the record is in use again or is a directory";
    case RecoverStatus::NoData:
      return "the record holds no usable data attribute";
    case RecoverStatus::BadRunList:
      return "the data run list is damaged";
    case RecoverStatus::Unsupported:
      return "the content cannot be rebuilt faithfully";
    case RecoverStatus::ReadFailed:
      return "the volume cannot be read";
    case RecoverStatus::TargetExists:
      return "a file of that name exists already";
    case RecoverStatus::TargetFailed:
      return "the target file cannot be written";
    case RecoverStatus::BadGeometry:
      return "the volume geometry is impossible";
  }
  return "unknown";
}

std::string IncompleteText(const RecoverResult& result) {
  std::string text;
  if (result.zeroFilled > 0)
    text = std::to_string(result.zeroFilled) + " bytes unreadable, written as zeros";
  if (result.missing > 0) {
    if (!text.empty()) text += "; ";
    text += std::to_string(result.missing) + " bytes of its recorded size missing, not written";
  }
  return text;
}

RecoverResult RecoverFile(const VolumeSource& drive, const std::string& location,
                          const TDISK_INFORMATION& diskInfo, const std::string& targetPath) {
  const std::optional<int64_t> offset = ParseLocationText(location);
  if (!offset || *offset < 0) return Fail(RecoverStatus::BadLocation, location);
  if (!UsableGeometry(diskInfo)) return Fail(RecoverStatus::BadGeometry);
  return RecoverySource(drive, diskInfo).Recover(*offset, targetPath);
}

}  // namespace tovrin

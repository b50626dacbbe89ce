#include "recover/RecoverFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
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

// A stretch of the content's clusters, by virtual cluster number.
struct Extent {
  uint64_t vcn = 0;
  uint64_t clusters = 0;
  int64_t lcn = 0;
  bool sparse = false;
};

// What a lookup finds at one virtual cluster: stored clusters on the volume,
// or a stretch that reads as zeros (sparse, not covered by the runs, or lying
// past the volume's end: lost).
struct Segment {
  bool stored = false;
  bool lost = false;
  int64_t lcn = 0;
  uint64_t clusters = 0;  // >= 1
};

// Reads the volume with sector-by-sector retry: only sectors that cannot be
// read become zeros, and are counted.
class VolumeReader {
 public:
  VolumeReader(VolumeHandle volume, const TDISK_INFORMATION& geometry)
      : volume_(volume), geometry_(geometry), volumeBytes_(VolumeByteSize(volume)) {}

  int64_t VolumeBytes() const { return volumeBytes_; }
  uint64_t ZeroFilled() const { return zeroFilled_; }
  void CountLost(uint64_t bytes) { zeroFilled_ = SaturatingAdd(zeroFilled_, bytes); }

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

// The content's clusters in VCN order; clusters not covered read as zeros.
class ClusterMap {
 public:
  ClusterMap(std::vector<Extent> extents, uint32_t clusterBytes, int64_t volumeBytes)
      : extents_(std::move(extents)),
        clusterBytes_(clusterBytes),
        // A volume of unknown size still ends where byte offsets end, so a
        // cluster number from disk can never wrap to a small offset.
        volumeClusters_(kMaxVolumeOffset / clusterBytes) {
    if (volumeBytes >= 0) volumeClusters_ = static_cast<uint64_t>(volumeBytes) / clusterBytes;
    // A partial last cluster still holds sectors worth reading.
    if (volumeBytes >= 0 && static_cast<uint64_t>(volumeBytes) % clusterBytes) ++volumeClusters_;
  }

  Segment Lookup(uint64_t vcn) const {
    auto next = std::upper_bound(extents_.begin(), extents_.end(), vcn,
                                 [](uint64_t v, const Extent& e) { return v < e.vcn; });
    Segment gap;
    gap.clusters = std::max<uint64_t>(
        1, next == extents_.end() ? std::numeric_limits<uint64_t>::max() - vcn : next->vcn - vcn);
    if (next == extents_.begin()) return gap;
    const Extent& e = *(next - 1);
    if (vcn - e.vcn >= e.clusters) return gap;
    Segment s;
    s.clusters = e.clusters - (vcn - e.vcn);
    if (e.sparse) return s;
    uint64_t lcn = 0;
    if (__builtin_add_overflow(static_cast<uint64_t>(e.lcn), vcn - e.vcn, &lcn) ||
        lcn >= volumeClusters_) {
      s.lost = true;
      return s;
    }
    s.stored = true;
    s.lcn = static_cast<int64_t>(lcn);
    s.clusters = std::min(s.clusters, volumeClusters_ - lcn);
    return s;
  }

  // Reads clusters [vcn, vcn + count) into out. Stored clusters land at their
  // place, or with pack back to back from out's start (compressed data);
  // the rest of out is zeros. Returns the stored clusters read.
  uint64_t Read(VolumeReader& reader, uint64_t vcn, uint64_t count, uint8_t* out, bool pack) const {
    std::memset(out, 0, count * clusterBytes_);
    uint64_t stored = 0;
    for (uint64_t done = 0; done < count;) {
      const Segment s = Lookup(vcn + done);
      const uint64_t n = std::min(s.clusters, count - done);
      if (s.stored) {
        uint8_t* at = out + (pack ? stored : done) * clusterBytes_;
        reader.Read(static_cast<uint64_t>(s.lcn) * clusterBytes_, at, n * clusterBytes_);
        stored += n;
      } else if (s.lost) {
        reader.CountLost(n * clusterBytes_);
      }
      done += n;
    }
    return stored;
  }

 private:
  std::vector<Extent> extents_;
  uint64_t clusterBytes_;
  uint64_t volumeClusters_;
};

// One piece of the data attribute: the whole of it, or one of the pieces an
// attribute list spreads over extension records.
struct Piece {
  std::vector<uint8_t> attribute;
  uint64_t firstVcn = 0;
};

// The data attribute's pieces in VCN order; the first carries sizes and flags.
struct DataStream {
  std::vector<Piece> pieces;
};

// Appends the runs of one non-resident piece at its first VCN. False when
// the run list is damaged or overlaps the pieces before it.
bool AppendRuns(const Piece& piece, std::vector<Extent>& extents, std::string& detail) {
  std::vector<DataRun> runs;
  if (!DecodeAttributeRuns(piece.attribute, runs)) {
    detail = "the data run list is damaged";
    return false;
  }
  uint64_t vcn = piece.firstVcn;
  if (!extents.empty() && vcn < extents.back().vcn + extents.back().clusters) {
    detail = "pieces of the data attribute overlap";
    return false;
  }
  for (const DataRun& run : runs) {
    if (run.clusterCount == 0) continue;
    if (run.clusterCount > std::numeric_limits<uint64_t>::max() - vcn) {
      detail = "the data runs map more clusters than a file can hold";
      return false;
    }
    extents.push_back({vcn, run.clusterCount, run.firstCluster, run.sparse});
    vcn += run.clusterCount;
  }
  return true;
}

class Recovery {
 public:
  Recovery(VolumeHandle volume, const TDISK_INFORMATION& geometry)
      : volume_(volume), geometry_(geometry), reader_(volume, geometry) {}

  RecoverResult Run(int64_t location, const std::string& targetPath);

 private:
  bool ReadRecord(int64_t position, std::vector<uint8_t>& record) {
    record.assign(geometry_.BytesPerFileRecord, 0);
    ReadVolumeAt(volume_, position, record.data(), static_cast<int64_t>(record.size()));
    return FixupRecord(std::span<uint8_t>(record), geometry_);
  }
  std::optional<RecoverResult> CollectPieces(const std::vector<uint8_t>& record,
                                             DataStream& stream);
  std::optional<RecoverResult> FollowAttributeList(const std::vector<uint8_t>& record,
                                                   std::span<const uint8_t> list,
                                                   DataStream& stream);
  RecoverResult Finish(TargetFile& target, uint64_t length);
  RecoverResult TargetError(TargetFile& target, TargetOutcome outcome);
  RecoverResult StreamPlain(const ClusterMap& map, uint64_t dataEnd, uint64_t realSize,
                            TargetFile& target);
  RecoverResult StreamCompressed(const ClusterMap& map, uint64_t unitClusters, uint64_t dataEnd,
                                 uint64_t realSize, TargetFile& target);

  VolumeHandle volume_;
  TDISK_INFORMATION geometry_;
  VolumeReader reader_;
};

std::optional<RecoverResult> Recovery::FollowAttributeList(const std::vector<uint8_t>& record,
                                                           std::span<const uint8_t> list,
                                                           DataStream& stream) {
  std::vector<uint8_t> listValue;
  if (!ReadAttributeListValue(volume_, geometry_.BytesPerCluster, list, listValue)) {
    return Fail(RecoverStatus::NoData, "the attribute list cannot be read");
  }
  const std::vector<ListedAttribute> entries = ParseAttributeList(listValue);

  // The standard information always stays in the base record, so its entry
  // names the base record's number.
  std::optional<uint64_t> base;
  for (const ListedAttribute& e : entries) {
    if (e.type == kStandardInformation) base = e.record;
  }
  if (!base) base = ReadU32(record, record_field::kRecordNumber);
  if (!base) return Fail(RecoverStatus::NoData, "the attribute list does not name the base record");

  std::optional<MftLayout> mft;
  for (const ListedAttribute& e : entries) {
    if (e.type != kData || e.named) continue;
    std::span<const uint8_t> attribute;
    std::vector<uint8_t> extension;
    if (e.record == *base) {
      attribute = FindAttributeById(record, kData, e.id);
    } else {
      if (!mft) {
        mft.emplace();
        const int64_t mftOffset = MftOffsetOf(ReadBootSector(volume_));
        std::string error;
        if (!mft->Load(volume_, geometry_, mftOffset, &error)) {
          return Fail(RecoverStatus::NoData, "the MFT cannot be read: " + error);
        }
      }
      if (!ReadMftRecord(volume_, *mft, e.record, extension)) {
        return Fail(RecoverStatus::NoData, "an extension record of the data cannot be read");
      }
      // Anything but a deleted record naming this file as its base has been reused.
      if (!IsDeletedExtensionOf(extension, *base)) {
        return Fail(RecoverStatus::NoData, "an extension record of the data has been reused");
      }
      attribute = FindAttributeById(extension, kData, e.id);
    }
    if (attribute.empty()) {
      return Fail(RecoverStatus::NoData, "a piece of the data is missing from its record");
    }
    stream.pieces.push_back({{attribute.begin(), attribute.end()}, e.firstVcn});
  }
  if (stream.pieces.empty()) return Fail(RecoverStatus::NoData);
  std::stable_sort(stream.pieces.begin(), stream.pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.firstVcn < b.firstVcn; });
  return std::nullopt;
}

std::optional<RecoverResult> Recovery::CollectPieces(const std::vector<uint8_t>& record,
                                                     DataStream& stream) {
  const auto list = FindAttributeSpan(record, kAttributeList, false);
  if (!list.empty()) return FollowAttributeList(record, list, stream);
  const auto data = FindAttributeSpan(record, kData, false);
  if (data.empty()) return Fail(RecoverStatus::NoData);
  const int64_t firstVcn =
      IsNonResident(data) ? ReadI64(data, attribute_field::kFirstVcn).value_or(0) : 0;
  stream.pieces.push_back(
      {{data.begin(), data.end()}, static_cast<uint64_t>(std::max<int64_t>(firstVcn, 0))});
  return std::nullopt;
}

RecoverResult Recovery::TargetError(TargetFile& target, TargetOutcome outcome) {
  target.Discard();
  if (outcome == TargetOutcome::Exists) return Fail(RecoverStatus::TargetExists);
  return Fail(RecoverStatus::TargetFailed, target.Error());
}

RecoverResult Recovery::Finish(TargetFile& target, uint64_t length) {
  const TargetOutcome outcome = target.Commit(length);
  if (outcome != TargetOutcome::Ok) return TargetError(target, outcome);
  RecoverResult result;
  result.status = RecoverStatus::Written;
  result.bytes = length;
  result.zeroFilled = reader_.ZeroFilled();
  return result;
}

RecoverResult Recovery::StreamPlain(const ClusterMap& map, uint64_t dataEnd, uint64_t realSize,
                                    TargetFile& target) {
  const uint64_t clusterBytes = geometry_.BytesPerCluster;
  const uint64_t chunkClusters = std::max<uint64_t>(1, kChunkBytes / clusterBytes);
  std::vector<uint8_t> chunk(chunkClusters * clusterBytes);
  uint64_t vcn = 0;
  while (target.Position() < dataEnd) {
    const uint64_t left = dataEnd - target.Position();
    const Segment s = map.Lookup(vcn);
    const uint64_t n = s.stored ? std::min(s.clusters, chunkClusters) : s.clusters;
    const uint64_t bytes = std::min(SaturatingMul(n, clusterBytes), left);
    TargetOutcome outcome;
    if (s.stored) {
      reader_.Read(static_cast<uint64_t>(s.lcn) * clusterBytes, chunk.data(), n * clusterBytes);
      outcome = target.Write(chunk.data(), static_cast<size_t>(bytes));
    } else {
      if (s.lost) reader_.CountLost(bytes);
      outcome = target.Skip(bytes);
    }
    if (outcome != TargetOutcome::Ok) return TargetError(target, outcome);
    vcn = SaturatingAdd(vcn, n);
  }
  return Finish(target, realSize);
}

RecoverResult Recovery::StreamCompressed(const ClusterMap& map, uint64_t unitClusters,
                                         uint64_t dataEnd, uint64_t realSize, TargetFile& target) {
  const uint64_t clusterBytes = geometry_.BytesPerCluster;
  const uint64_t unitBytes = unitClusters * clusterBytes;
  std::vector<uint8_t> stored(unitBytes);
  std::vector<uint8_t> unit(unitBytes);
  uint64_t vcn = 0;
  while (target.Position() < dataEnd) {
    const uint64_t left = dataEnd - target.Position();
    const Segment s = map.Lookup(vcn);
    if (!s.stored && s.clusters >= unitClusters) {
      // Whole units that read as zeros: skip them all at once.
      const uint64_t units = s.clusters / unitClusters;
      const uint64_t bytes = std::min(SaturatingMul(units, unitBytes), left);
      if (s.lost) reader_.CountLost(bytes);
      const TargetOutcome outcome = target.Skip(bytes);
      if (outcome != TargetOutcome::Ok) return TargetError(target, outcome);
      vcn = SaturatingAdd(vcn, units * unitClusters);
      continue;
    }
    const uint64_t bytes = std::min(unitBytes, left);
    const uint64_t count = map.Read(reader_, vcn, unitClusters, stored.data(), true);
    const uint8_t* content = stored.data();
    if (count > 0 && count < unitClusters) {
      // Fewer clusters than the unit spans: LZNT1 data. A unit that does not
      // decode is kept as stored when its clusters cover the content (a tail
      // written uncompressed), else it becomes zeros.
      if (Lznt1Decompress(std::span<const uint8_t>(stored.data(), count * clusterBytes), unit)) {
        content = unit.data();
      } else if (count * clusterBytes < bytes) {
        std::fill(unit.begin(), unit.end(), uint8_t{0});
        content = unit.data();
        reader_.CountLost(bytes);
      }
    }
    const TargetOutcome outcome =
        count == 0 ? target.Skip(bytes) : target.Write(content, static_cast<size_t>(bytes));
    if (outcome != TargetOutcome::Ok) return TargetError(target, outcome);
    vcn = SaturatingAdd(vcn, unitClusters);
  }
  return Finish(target, realSize);
}

RecoverResult Recovery::Run(int64_t location, const std::string& targetPath) {
  std::vector<uint8_t> record;
  if (!ReadRecord(location, record)) return Fail(RecoverStatus::NotAFileRecord);
  if (ReadU16(record, record_field::kRecordFlags) != 0) return Fail(RecoverStatus::NotDeleted);

  DataStream stream;
  if (auto failure = CollectPieces(record, stream)) return *failure;
  const std::span<const uint8_t> first = stream.pieces.front().attribute;

  TargetFile target;
  if (!IsNonResident(first)) {
    if (stream.pieces.size() > 1)
      return Fail(RecoverStatus::BadRunList, "a resident piece among several");
    const auto value = ResidentValue(first);
    TargetOutcome outcome = target.Create(targetPath);
    if (outcome == TargetOutcome::Ok) outcome = target.Write(value.data(), value.size());
    if (outcome != TargetOutcome::Ok) return TargetError(target, outcome);
    return Finish(target, value.size());
  }

  const uint16_t flags = ReadU16(first, attribute_field::kAttributeFlags).value_or(0);
  if (flags & attribute_flag::kEncrypted)
    return Fail(RecoverStatus::Unsupported, "the content is encrypted");
  const uint16_t compression = flags & attribute_flag::kCompressionMask;
  const uint8_t unitShift = ReadU8(first, attribute_field::kCompressionUnit).value_or(0);
  const uint64_t clusterBytes = geometry_.BytesPerCluster;
  if (compression != 0 &&
      (compression != attribute_flag::kLznt1 || unitShift == 0 || unitShift > kMaxUnitShift ||
       (uint64_t{1} << unitShift) * clusterBytes > kMaxUnitBytes)) {
    return Fail(RecoverStatus::Unsupported, "the content is compressed in an unknown way");
  }

  const int64_t realSize = ReadI64(first, attribute_field::kRealSize).value_or(-1);
  if (realSize < 0) return Fail(RecoverStatus::BadRunList, "the data size is missing or negative");
  // Bytes past the initialized size were never written: they read as zeros.
  const int64_t initialized = ReadI64(first, attribute_field::kInitializedSize).value_or(realSize);
  const uint64_t dataEnd = static_cast<uint64_t>(std::clamp<int64_t>(initialized, 0, realSize));

  std::vector<Extent> extents;
  for (const Piece& piece : stream.pieces) {
    std::string detail;
    if (!IsNonResident(piece.attribute) || !AppendRuns(piece, extents, detail)) {
      return Fail(RecoverStatus::BadRunList, detail);
    }
  }
  const ClusterMap map(std::move(extents), geometry_.BytesPerCluster, reader_.VolumeBytes());

  const TargetOutcome created = target.Create(targetPath);
  if (created != TargetOutcome::Ok) return TargetError(target, created);
  if (compression != 0) {
    return StreamCompressed(map, uint64_t{1} << unitShift, dataEnd, static_cast<uint64_t>(realSize),
                            target);
  }
  return StreamPlain(map, dataEnd, static_cast<uint64_t>(realSize), target);
}

}  // namespace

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

RecoverResult RecoverFile(const std::string& drive, const std::string& location,
                          const TDISK_INFORMATION& diskInfo, const std::string& targetPath) {
  const std::optional<int64_t> offset = ParseLocationText(location);
  if (!offset || *offset < 0) return Fail(RecoverStatus::BadLocation, location);
  if (diskInfo.BytesPerSector == 0 || diskInfo.BytesPerCluster == 0 ||
      diskInfo.BytesPerCluster > kMaxUnitSize || diskInfo.BytesPerFileRecord == 0 ||
      diskInfo.BytesPerFileRecord > kMaxUnitSize) {
    return Fail(RecoverStatus::BadGeometry);
  }
  VolumeFile volume(drive);
  if (!volume.IsOpen()) return Fail(RecoverStatus::VolumeNotOpened, drive);
  return Recovery(volume.Handle(), diskInfo).Run(*offset, targetPath);
}

}  // namespace tovrin

#include "ntfs/MftLayout.h"

#include <algorithm>
#include <limits>
#include <span>

#include "ntfs/Attribute.h"
#include "ntfs/AttributeList.h"
#include "ntfs/BootSector.h"
#include "ntfs/ByteReader.h"
#include "ntfs/FileRecord.h"

namespace tovrin {

namespace {

struct ListedPiece {
  uint64_t firstVcn;
  uint64_t record;
  friend bool operator<(const ListedPiece& a, const ListedPiece& b) {
    return a.firstVcn < b.firstVcn || (a.firstVcn == b.firstVcn && a.record < b.record);
  }
  friend bool operator==(const ListedPiece&, const ListedPiece&) = default;
};

bool IsUnnamedNonResidentData(std::span<const uint8_t> attribute) {
  return TypeCodeOf(attribute) == kData &&
         ReadU8(attribute, attribute_field::kAttributeNameLength) == uint8_t{0} &&
         IsNonResident(attribute);
}

// The $DATA pieces in other records that an attribute list names.
std::vector<ListedPiece> ListedDataPieces(std::span<const uint8_t> list) {
  std::vector<ListedPiece> pieces;
  for (const ListedAttribute& e : ParseAttributeList(list)) {
    if (e.type == kData && !e.named && e.record != 0) pieces.push_back({e.firstVcn, e.record});
  }
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  return pieces;
}

}  // namespace

bool MftLayout::Load(VolumeHandle volume, const TDISK_INFORMATION& geometry, int64_t mftOffset,
                     std::string* error) {
  *this = MftLayout();
  auto fail = [&](const char* reason) {
    if (error) *error = reason;
    *this = MftLayout();
    return false;
  };
  const uint32_t recordSize = geometry.BytesPerFileRecord;
  const uint32_t clusterSize = geometry.BytesPerCluster;
  if (recordSize == 0 || clusterSize == 0 || recordSize > kMaxUnitSize ||
      clusterSize > kMaxUnitSize)
    return fail("impossible volume geometry");
  geometry_ = geometry;

  std::vector<uint8_t> record(recordSize);
  if (mftOffset < 0 || ReadVolumeAt(volume, mftOffset, record.data(), recordSize) != recordSize)
    return fail("cannot read MFT record 0");
  if (!FixupRecord(std::span<uint8_t>(record), geometry))
    return fail("MFT record 0 is damaged (no FILE signature or a torn sector)");

  const auto data = FindAttributeSpan(record, kData, false);
  std::vector<DataRun> runs;
  const auto firstVcn = ReadI64(data, attribute_field::kFirstVcn);
  const auto lastVcn = ReadI64(data, attribute_field::kLastVcn);
  if (data.empty() || !DecodeAttributeRuns(data, runs) || runs.empty() || !firstVcn || !lastVcn ||
      *firstVcn != 0)
    return fail("MFT record 0 has no usable $DATA attribute");
  if (!record0Data_.SetLength(static_cast<int32_t>(data.size()))) return fail("out of memory");
  std::copy(data.begin(), data.end(), record0Data_.Data());
  AppendPiece(0, runs);
  int64_t highestLastVcn = *lastVcn;

  // An MFT too fragmented for record 0 goes on in extension records named
  // by record 0's attribute list.
  const auto list = FindAttributeSpan(record, kAttributeList, false);
  std::vector<uint8_t> listValue;
  if (!list.empty() && !ReadAttributeListValue(volume, clusterSize, list, listValue))
    listValue.clear();
  std::vector<uint8_t> extension;
  for (const ListedPiece& piece : ListedDataPieces(listValue)) {
    if (piece.firstVcn < MappedClusters()) continue;  // overlaps what is known
    if (!ReadMftRecord(volume, *this, piece.record, extension)) continue;
    AttributeWalker walker(extension);
    for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
      if (!IsUnnamedNonResidentData(attribute) ||
          ReadI64(attribute, attribute_field::kFirstVcn) != static_cast<int64_t>(piece.firstVcn))
        continue;
      if (DecodeAttributeRuns(attribute, runs)) {
        AppendPiece(static_cast<int64_t>(piece.firstVcn), runs);
        highestLastVcn = std::max(
            highestLastVcn, ReadI64(attribute, attribute_field::kLastVcn).value_or(highestLastVcn));
      }
      break;
    }
  }

  const uint64_t mapped = MappedClusters();
  dataSpan_ = highestLastVcn < 0 ? 0
                                 : static_cast<int64_t>(std::min<uint64_t>(
                                       static_cast<uint64_t>(highestLastVcn) + 1, mapped));
  return true;
}

uint64_t MftLayout::MappedClusters() const {
  return extents_.empty() ? 0 : extents_.back().firstVcn + extents_.back().clusters;
}

void MftLayout::AppendPiece(int64_t firstVcn, const std::vector<DataRun>& runs) {
  const auto start = static_cast<uint64_t>(firstVcn);
  uint64_t end = MappedClusters();
  auto add = [&](const DataRun& run) {
    if (run.clusterCount == 0 || run.clusterCount > kMaxVolumeOffset - end) return;
    Extent* last = extents_.empty() ? nullptr : &extents_.back();
    const bool continues =
        last != nullptr && last->sparse == run.sparse &&
        (run.sparse || Wide{static_cast<uint64_t>(last->firstCluster)} + last->clusters ==
                           Wide{static_cast<uint64_t>(run.firstCluster)});
    if (continues) {
      last->clusters += run.clusterCount;
    } else {
      extents_.push_back({end, run.clusterCount, run.firstCluster, run.sparse});
    }
    end += run.clusterCount;
  };
  // A gap between pieces (a piece that could not be read) stays unmapped.
  if (start > end) add({start - end, 0, true});
  for (const DataRun& run : runs) add(run);
}

const MftLayout::Extent* MftLayout::ExtentOf(uint64_t record, uint64_t* byteInData) const {
  const Wide byte = Wide{record} * geometry_.BytesPerFileRecord;
  if (extents_.empty() || geometry_.BytesPerCluster == 0 || byte > kMaxVolumeOffset) return nullptr;
  const uint64_t vcn = static_cast<uint64_t>(byte) / geometry_.BytesPerCluster;
  auto next = std::upper_bound(extents_.begin(), extents_.end(), vcn,
                               [](uint64_t v, const Extent& e) { return v < e.firstVcn; });
  if (next == extents_.begin()) return nullptr;
  const Extent& extent = *(next - 1);
  if (vcn - extent.firstVcn >= extent.clusters || extent.sparse) return nullptr;
  *byteInData = static_cast<uint64_t>(byte);
  return &extent;
}

int64_t MftLayout::RecordOffset(uint64_t record) const {
  // No whole record from here on in this extent: unmapped, or split across two.
  if (ContiguousRecords(record) == 0) return -1;
  uint64_t byte = 0;
  const Extent* extent = ExtentOf(record, &byte);
  const uint32_t clusterSize = geometry_.BytesPerCluster;
  const Wide intoExtent = byte - Wide{extent->firstVcn} * clusterSize;
  return static_cast<int64_t>(Wide{static_cast<uint64_t>(extent->firstCluster)} * clusterSize +
                              intoExtent);
}

uint64_t MftLayout::ContiguousRecords(uint64_t record) const {
  uint64_t byte = 0;
  const Extent* extent = ExtentOf(record, &byte);
  if (extent == nullptr) return 0;
  const uint32_t clusterSize = geometry_.BytesPerCluster;
  const Wide extentEnd = (Wide{extent->firstVcn} + extent->clusters) * clusterSize;
  const Wide onVolumeEnd =
      (Wide{static_cast<uint64_t>(extent->firstCluster)} + extent->clusters) * clusterSize;
  // The whole extent must have a byte position a signed 64-bit offset can hold.
  if (onVolumeEnd > kMaxVolumeOffset) return 0;
  const Wide records = (extentEnd - byte) / geometry_.BytesPerFileRecord;
  return static_cast<uint64_t>(std::min<Wide>(records, std::numeric_limits<uint64_t>::max()));
}

const TDynamicCharArray& MftLayout::Record0Data() const { return record0Data_; }
int64_t MftLayout::DataSpanClusters() const { return dataSpan_; }
const TDISK_INFORMATION& MftLayout::Geometry() const { return geometry_; }

bool ReadMftRecord(VolumeHandle volume, const MftLayout& layout, uint64_t record,
                   std::vector<uint8_t>& buffer) {
  const int64_t offset = layout.RecordOffset(record);
  const uint32_t size = layout.Geometry().BytesPerFileRecord;
  if (offset < 0 || size == 0) return false;
  buffer.resize(size);
  return ReadVolumeAt(volume, offset, buffer.data(), size) == size &&
         FixupRecord(std::span<uint8_t>(buffer), layout.Geometry());
}

}  // namespace tovrin

/*
 * Reads MFT record 0 and decodes its unnamed $DATA run list into a ClusterMap that maps MFT VCNs
 * to volume clusters. When the MFT continues in extension records, it follows record 0's attribute
 * list to append their pieces. The map then answers where any MFT record lies on the volume
 * (RecordOffset, ContiguousRecords) and which record a volume offset holds (RecordAt). Load resets
 * the object first and again on failure, so the queries see either a full layout or an empty one.
 * AppendListedDataPieces reads extension records through the layout being built, so each one must
 * lie in clusters already mapped.
 */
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

// Ordered by first VCN, then by record number. Sorting puts pieces in mapping order, and unique
// drops repeated list entries.
struct ListedPiece {
  uint64_t firstVcn;
  uint64_t record;
  friend bool operator<(const ListedPiece& a, const ListedPiece& b) {
    return a.firstVcn < b.firstVcn || (a.firstVcn == b.firstVcn && a.record < b.record);
  }
  friend bool operator==(const ListedPiece&, const ListedPiece&) = default;
};

// The $DATA pieces an attribute list names in records other than base.
std::vector<ListedPiece> ListedDataPieces(std::span<const uint8_t> list, uint64_t base) {
  std::vector<ListedPiece> pieces;
  for (const ListedAttribute& e : ParseAttributeList(list)) {
    // Entries in the base record are skipped, since the base record's own $DATA is mapped before
    // this list is read.
    if (e.type == kData && !e.named && e.record != base) pieces.push_back({e.firstVcn, e.record});
  }
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  // Truncating after the sort keeps the pieces with the lowest VCNs and bounds how many records
  // one list can make the loader read.
  if (pieces.size() > MftLayout::kMaxListedPieces) pieces.resize(MftLayout::kMaxListedPieces);
  return pieces;
}

}  // namespace

const char* MftLoadErrorText(MftLoadError error) {
  switch (error) {
    case MftLoadError::None:
      return "no error";
    case MftLoadError::BadGeometry:
      return "impossible volume geometry";
    case MftLoadError::Unreadable:
      return "cannot read MFT record 0";
    case MftLoadError::Damaged:
      return "MFT record 0 is damaged (no FILE signature, a torn sector or a broken header)";
    case MftLoadError::NoData:
      return "MFT record 0 has no usable $DATA attribute";
    case MftLoadError::OutOfMemory:
      return "out of memory";
  }
  // Reached only for a value outside the enumeration.
  return "unknown";
}

bool MftLayout::Load(VolumeHandle volume, const TDISK_INFORMATION& geometry, int64_t mftOffset,
                     uint64_t volumeClusters, MftLoadError* error, bool recordZeroOnly) {
  *this = MftLayout();
  if (error) *error = MftLoadError::None;
  auto fail = [&](MftLoadError reason) {
    if (error) *error = reason;
    *this = MftLayout();
    return false;
  };
  const uint32_t recordSize = geometry.BytesPerFileRecord;
  const uint32_t clusterSize = geometry.BytesPerCluster;
  // Both sizes are bounded by kMaxUnitSize before any buffer is sized from them.
  if (recordSize == 0 || clusterSize == 0 || recordSize > kMaxUnitSize ||
      clusterSize > kMaxUnitSize)
    return fail(MftLoadError::BadGeometry);
  geometry_ = geometry;
  volumeClusters_ = volumeClusters;
  map_ = ClusterMap(volumeClusters);

  std::vector<uint8_t> record(recordSize);
  // Record 0 is read directly at mftOffset, because the map that would place it is built from this
  // record.
  if (mftOffset < 0 || ReadVolumeAt(volume, mftOffset, record.data(), recordSize) != recordSize)
    return fail(MftLoadError::Unreadable);
  if (!FixupRecord(std::span<uint8_t>(record), geometry)) return fail(MftLoadError::Damaged);
  const auto checked = CheckedRecord::Of(record);
  if (!checked) return fail(MftLoadError::Damaged);

  const auto data = FindAttributeSpan(*checked, kData, false);
  std::vector<DataRun> runs;
  const auto firstVcn = ReadI64(data, attribute_field::kFirstVcn);
  const auto lastVcn = ReadI64(data, attribute_field::kLastVcn);
  // The first piece must start at VCN 0, so the map begins at the start of the MFT.
  if (data.empty() || !DecodeAttributeRuns(data, runs) || runs.empty() || !firstVcn || !lastVcn ||
      *firstVcn != 0)
    return fail(MftLoadError::NoData);
  // The attribute is copied out because data points into the local record buffer, which is gone
  // once Load returns.
  if (!record0Data_.SetLength(static_cast<int32_t>(data.size())))
    return fail(MftLoadError::OutOfMemory);
  std::copy(data.begin(), data.end(), record0Data_.Data());
  map_.Append(0, runs);
  int64_t highestLastVcn = *lastVcn;

  // An MFT too fragmented for record 0 goes on in extension records named
  // by record 0's attribute list.
  const auto list = recordZeroOnly ? std::span<const uint8_t>()
                                   : FindAttributeSpan(*checked, kAttributeList, false);
  std::vector<uint8_t> listValue;
  // An unreadable list counts as empty. The MFT is then mapped by record 0 alone instead of
  // failing the load.
  if (!list.empty() &&
      !ReadAttributeListValue(volume, clusterSize, volumeClusters, list, listValue))
    listValue.clear();
  // The extension records are read through *this, whose map already covers record 0's piece and
  // grows as pieces are appended.
  highestLastVcn =
      std::max(highestLastVcn, AppendListedDataPieces(volume, *this, listValue, 0, map_));

  const uint64_t mapped = map_.EndVcn();
  // The span is the highest last VCN plus one, capped at what the map covers. For example, a last
  // VCN of 63 with 48 clusters mapped gives 48.
  dataSpan_ = highestLastVcn < 0 ? 0
                                 : static_cast<int64_t>(std::min<uint64_t>(
                                       static_cast<uint64_t>(highestLastVcn) + 1, mapped));
  return true;
}

bool MftLayout::ExtentOf(uint64_t record, ClusterExtent& extent, uint64_t& byteInData) const {
  // Wide holds the product, so a large record number times the record size cannot overflow before
  // the range check. For example, record 5 with 1024-byte records and 4096-byte clusters gives
  // byte 5120, which is VCN 1.
  const Wide byte = Wide{record} * geometry_.BytesPerFileRecord;
  if (geometry_.BytesPerCluster == 0 || byte > kMaxVolumeOffset) return false;
  const uint64_t vcn = static_cast<uint64_t>(byte) / geometry_.BytesPerCluster;
  extent = map_.Lookup(vcn);
  byteInData = static_cast<uint64_t>(byte);
  return extent.state == ClusterState::Stored;
}

int64_t MftLayout::RecordOffset(uint64_t record) const {
  // No whole record from here on in this extent: unmapped, or split across two.
  if (ContiguousRecords(record) == 0) return -1;
  ClusterExtent extent;
  uint64_t byte = 0;
  ExtentOf(record, extent, byte);
  const uint32_t clusterSize = geometry_.BytesPerCluster;
  // The offset is the extent's cluster in bytes plus the record's offset within its cluster. In
  // the example above, that is 1024 bytes into the cluster that holds VCN 1.
  return static_cast<int64_t>(Wide{extent.lcn} * clusterSize + byte % clusterSize);
}

std::optional<uint64_t> MftLayout::RecordAt(int64_t offset) const {
  const uint32_t clusterSize = geometry_.BytesPerCluster;
  const uint32_t recordSize = geometry_.BytesPerFileRecord;
  if (offset < 0 || clusterSize == 0 || recordSize == 0) return std::nullopt;
  const uint64_t cluster = static_cast<uint64_t>(offset) / clusterSize;
  // Every stored extent that holds the offset's cluster is tried, and the offset must fall on a
  // record boundary in the MFT data.
  for (const ClusterExtent& e : map_.Extents()) {
    if (e.state != ClusterState::Stored || cluster < e.lcn || cluster - e.lcn >= e.clusters)
      continue;
    const Wide byte = (Wide{e.vcn} + (cluster - e.lcn)) * clusterSize +
                      static_cast<uint64_t>(offset) % clusterSize;
    if (byte % recordSize != 0) continue;
    const Wide record = byte / recordSize;
    // The forward mapping must give back the same offset, which rejects a record that does not lie
    // whole in one extent.
    if (record <= std::numeric_limits<uint64_t>::max() &&
        RecordOffset(static_cast<uint64_t>(record)) == offset)
      return static_cast<uint64_t>(record);
  }
  return std::nullopt;
}

uint64_t MftLayout::ContiguousRecords(uint64_t record) const {
  ClusterExtent extent;
  uint64_t byte = 0;
  if (!ExtentOf(record, extent, byte)) return 0;
  const uint32_t clusterSize = geometry_.BytesPerCluster;
  const Wide onVolumeEnd = (Wide{extent.lcn} + extent.clusters) * clusterSize;
  // The whole extent must have a byte position a signed 64-bit offset can hold.
  if (onVolumeEnd > kMaxVolumeOffset) return 0;
  // These are the bytes from the record's start to the extent's end. With 4096-byte clusters, a
  // two-cluster extent and a record 1024 bytes into its cluster, that is 7168 bytes, holding 7
  // records of 1024.
  const Wide bytesLeft = Wide{extent.clusters} * clusterSize - byte % clusterSize;
  const Wide records = bytesLeft / geometry_.BytesPerFileRecord;
  return static_cast<uint64_t>(std::min<Wide>(records, std::numeric_limits<uint64_t>::max()));
}

const TDynamicCharArray& MftLayout::Record0Data() const { return record0Data_; }
int64_t MftLayout::DataSpanClusters() const { return dataSpan_; }
const TDISK_INFORMATION& MftLayout::Geometry() const { return geometry_; }

int64_t AppendListedDataPieces(VolumeHandle volume, const MftLayout& layout,
                               std::span<const uint8_t> listValue, uint64_t base, ClusterMap& map) {
  int64_t highestLastVcn = -1;
  std::vector<uint8_t> extension;
  std::vector<DataRun> runs;
  for (const ListedPiece& piece : ListedDataPieces(listValue, base)) {
    // The pieces are sorted by VCN, so a piece starting below the map's end overlaps what is
    // mapped and is skipped.
    if (piece.firstVcn < map.EndVcn()) continue;  // overlaps what is known
    if (piece.firstVcn >= map.VcnLimit()) break;  // it and the rest would map nothing
    // Only the file's own extension records (for the MFT, base 0 reads 0 there too).
    if (!ReadMftRecord(volume, layout, piece.record, extension) || BaseRecordOf(extension) != base)
      continue;
    AttributeWalker walker(extension);
    for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
      // Only the unnamed non-resident $DATA whose first VCN matches the list entry is taken, and
      // the first match ends the search.
      if (!IsUnnamedNonResidentData(attribute) ||
          ReadI64(attribute, attribute_field::kFirstVcn) != static_cast<int64_t>(piece.firstVcn))
        continue;
      // A piece the map refuses adds nothing to the highest last VCN. A missing last VCN leaves
      // that value as it is.
      if (DecodeAttributeRuns(attribute, runs) && map.Append(piece.firstVcn, runs)) {
        highestLastVcn = std::max(
            highestLastVcn, ReadI64(attribute, attribute_field::kLastVcn).value_or(highestLastVcn));
      }
      break;
    }
  }
  // Stays -1 when no piece was appended.
  return highestLastVcn;
}

bool ReadMftRecord(VolumeHandle volume, const MftLayout& layout, uint64_t record,
                   std::vector<uint8_t>& buffer) {
  const int64_t offset = layout.RecordOffset(record);
  const uint32_t size = layout.Geometry().BytesPerFileRecord;
  // An offset of -1 means the map cannot place the whole record.
  if (offset < 0 || size == 0) return false;
  buffer.resize(size);
  // A short read or a failed fixup makes the call fail; the buffer has been resized either way.
  return ReadVolumeAt(volume, offset, buffer.data(), size) == size &&
         FixupRecord(std::span<uint8_t>(buffer), layout.Geometry());
}

}  // namespace tovrin

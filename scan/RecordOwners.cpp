/*
 * Works out how recoverable one record not in use is, the record found at a volume location. First
 * it gathers the clusters its unnamed data maps, both in the record and through its attribute
 * list. Then it walks every MFT record not in use and registers each one that maps any of those
 * clusters. An extension record is registered with its base record, read once through
 * ReadBaseOwner when not already held. ClusterOwners then weighs the claims against the volume
 * bitmap, and the target's entry gives the result.
 */
#include "scan/RecordOwners.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "ntfs/Attribute.h"
#include "ntfs/AttributeList.h"
#include "ntfs/ByteReader.h"
#include "ntfs/FileRecord.h"
#include "ntfs/VolumeBitmap.h"
#include "scan/MftRecordReader.h"

namespace tovrin {

namespace {

bool HoldsClustersOrList(const CheckedRecord& record) {
  AttributeWalker walker(record);
  // True at the first attribute list or non-resident attribute found.
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next())
    if (TypeCodeOf(attribute) == kAttributeList || IsNonResident(attribute)) return true;
  return false;
}

uint64_t TimeKeyOfRecord(const CheckedRecord& record) {
  return TimeKeyOf(FindAttributeSpan(record, kStandardInformation, false));
}

bool NotInUse(std::span<const uint8_t> record) {
  const auto flags = ReadU16(record, record_field::kRecordFlags);
  // The reader's sieve: a record passes only when its flags can be read and the in-use bit is
  // clear.
  return flags && (*flags & record_flag::kInUse) == 0;
}

// Stretches of clusters, [first, end), sorted and merged.
class ClusterSet {
 public:
  void Add(uint64_t first, uint64_t clusters) {
    // Empty stretches are dropped, so Meets never matches one.
    if (clusters > 0) stretches_.emplace_back(first, first + clusters);
  }
  // Must run before Meets. It sorts, then merges overlapping or touching stretches: [0,4) and
  // [4,6) become [0,6).
  void Close() {
    std::sort(stretches_.begin(), stretches_.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& s : stretches_) {
      if (!merged.empty() && s.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, s.second);
      } else {
        merged.push_back(s);
      }
    }
    stretches_ = std::move(merged);
  }
  bool Empty() const { return stretches_.empty(); }
  bool Meets(uint64_t first, uint64_t clusters) const {
    // Finds the first stretch ending after first; the query meets it when that stretch starts
    // before first + clusters. With [0,6) and [10,12), Meets(6,4) finds [10,12), but 10 < 10
    // fails, so there is no match.
    const auto after = std::upper_bound(
        stretches_.begin(), stretches_.end(), first,
        [](uint64_t at, const std::pair<uint64_t, uint64_t>& s) { return at < s.second; });
    return after != stretches_.end() && after->first < first + clusters;
  }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> stretches_;
};

// Whether any non-resident attribute of the record maps a cluster of the set.
bool MapsAnyOf(const CheckedRecord& record, const ClusterSet& set, std::vector<DataRun>& runs) {
  AttributeWalker walker(record);
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
    if (!IsNonResident(attribute)) continue;
    // runs belongs to the caller and is decoded into again for each attribute.
    DecodeAttributeRuns(attribute, runs);
    for (const DataRun& run : runs)
      if (!run.sparse && set.Meets(static_cast<uint64_t>(run.firstCluster), run.clusterCount))
        return true;
  }
  return false;
}

}  // namespace

std::optional<OwnerRecord> ReadBaseOwner(VolumeHandle volume, const MftLayout& layout,
                                         uint64_t base, std::vector<uint8_t>& buffer) {
  // Record numbers wider than 32 bits are refused, because owners hold record numbers as uint32_t.
  if (base > std::numeric_limits<uint32_t>::max() || !ReadMftRecord(volume, layout, base, buffer))
    return std::nullopt;
  const auto checked = CheckedRecord::Of(buffer);
  if (!checked || checked->BaseReference() != 0) return std::nullopt;
  const uint16_t flags = checked->Flags();
  // Only a base record not in use qualifies. One with no flags at all must also hold a
  // non-resident attribute or an attribute list.
  if ((flags & record_flag::kInUse) != 0 || (flags == 0 && !HoldsClustersOrList(*checked)))
    return std::nullopt;
  return OwnerRecord::Of(static_cast<uint32_t>(base), *checked, TimeKeyOfRecord(*checked));
}

std::optional<Recoverability> RecoverabilityOfRecordAt(VolumeHandle volume, const MftLayout& layout,
                                                       int64_t location) {
  const TDISK_INFORMATION& geometry = layout.Geometry();
  const std::optional<uint64_t> target = layout.RecordAt(location);
  std::vector<uint8_t> own;
  if (!target || *target > std::numeric_limits<uint32_t>::max() ||
      !ReadMftRecord(volume, layout, *target, own))
    return std::nullopt;
  const auto file = CheckedRecord::Of(own);
  // Only a base record whose flags are all clear qualifies: a directory, a record in use or an
  // extension record gives nothing.
  if (!file || file->Flags() != 0 || file->BaseReference() != 0) return std::nullopt;

  // The clusters of its data: in the record, and the pieces its attribute
  // list names in extension records.
  ClusterSet clusters;
  std::vector<DataRun> runs;
  AttributeWalker walker(*file);
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
    if (!IsUnnamedNonResidentData(attribute)) continue;
    DecodeAttributeRuns(attribute, runs);
    for (const DataRun& run : runs)
      if (!run.sparse) clusters.Add(static_cast<uint64_t>(run.firstCluster), run.clusterCount);
  }
  if (const auto list = FindAttributeSpan(*file, kAttributeList, false); !list.empty()) {
    std::vector<uint8_t> value;
    // A non-resident list is read from its clusters; a resident one is copied from the record.
    const bool read =
        IsNonResident(list)
            ? ReadAttributeListValue(volume, geometry.BytesPerCluster, layout.VolumeClusters(),
                                     list, value)
            : (value.assign(ResidentValue(list).begin(), ResidentValue(list).end()), true);
    if (read) {
      ClusterMap listed(layout.VolumeClusters());
      AppendListedDataPieces(volume, layout, value, *target, listed);
      // Only stored extents are added; extents in any other state are left out.
      for (const ClusterExtent& e : listed.Extents())
        if (e.state == ClusterState::Stored) clusters.Add(e.lcn, e.clusters);
    }
  }
  // Merged before the walk, as Meets requires.
  clusters.Close();

  ClusterOwners owners(layout.VolumeClusters());
  const ClusterOwners::OwnerId id = owners.AddRecord(
      OwnerRecord::Of(static_cast<uint32_t>(*target), *file, TimeKeyOfRecord(*file)));
  owners.AddAttributes(id, *file);
  if (!clusters.Empty()) {
    // Every other record not in use that maps one of them, as the scan adds it.
    const uint32_t recordBytes = geometry.BytesPerFileRecord;
    // The walk is bounded by the smallest of three counts: the records the MFT's data span holds,
    // the records the volume's size holds, and INT32_MAX. For example, 1000 clusters of 4096 bytes
    // with 1024-byte records gives 4000.
    const uint64_t count = std::min<uint64_t>(
        {static_cast<uint64_t>(std::max<int64_t>(0, layout.DataSpanClusters())) *
             geometry.BytesPerCluster / recordBytes,
         static_cast<uint64_t>(std::max<int64_t>(0, VolumeByteSize(volume))) / recordBytes,
         std::numeric_limits<int32_t>::max()});
    // The walk reads its own 256 KiB chunks, with no helper thread, and NotInUse turns away
    // records in use before they are copied.
    MftRecordReader reader(volume, layout, recordBytes, count, size_t{256} << 10, 0, &NotInUse);
    std::vector<uint8_t> record;
    std::vector<uint8_t> baseBuffer;
    std::unordered_map<uint64_t, std::optional<OwnerRecord>> basesRead;
    for (uint64_t i = 0; i < count; ++i) {
      int64_t offset = -1;
      const std::span<const uint8_t> onVolume = reader.Record(i, offset);
      // The target was registered above, so it is skipped here.
      if (onVolume.empty() || i == *target) continue;
      // The fixup works on a copy, so the reader's chunk keeps the bytes as they lie on the
      // volume.
      record.assign(onVolume.begin(), onVolume.end());
      if (!FixupRecord(std::span<uint8_t>(record), geometry)) continue;
      const auto checked = CheckedRecord::Of(record);
      if (!checked || !MapsAnyOf(*checked, clusters, runs)) continue;
      const bool extension = checked->BaseReference() != 0;
      const OwnerRecord* base = nullptr;
      if (extension) {
        const uint64_t number = ReferencedRecord(checked->BaseReference());
        // Each base number is looked at once. A base that the owners already hold is left empty
        // here rather than read again.
        auto [known, added] = basesRead.try_emplace(number);
        if (added && !owners.HasRecord(static_cast<uint32_t>(number)))
          known->second = ReadBaseOwner(volume, layout, number, baseBuffer);
        if (known->second) base = &*known->second;
      }
      // An extension record takes time key 0; the time key is read from base records only.
      owners.AddAttributes(
          owners.AddRecord(OwnerRecord::Of(static_cast<uint32_t>(i), *checked,
                                           extension ? 0 : TimeKeyOfRecord(*checked)),
                           base),
          *checked);
    }
  }
  // Without the volume's bitmap no cluster is known to be free.
  VolumeBitmap bitmap;
  const bool bitmapRead = bitmap.Load(volume, layout, nullptr);
  // For n clusters from first, the callback gives what the bitmap says of them. Without a bitmap
  // it gives n, counting every cluster as in use.
  owners.Resolve(
      [&](uint64_t first, uint64_t n) { return bitmapRead ? bitmap.InUse(first, n) : n; }, false);
  return owners.Of(id);
}

}  // namespace tovrin

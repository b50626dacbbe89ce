/*
 * Maps record 6's base unnamed non-resident data attribute, plus the pieces its attribute list
 * names, to find where the bitmap's bytes lie. InUse then counts set bits over a cluster range,
 * loading through LoadChunk one chunk at a time and holding only the last chunk. Load must come
 * before InUse: before it, or after a failed one, the size is 0 and every cluster counts as in
 * use. LoadChunk starts each chunk as all ones, so bytes it cannot map or read stay in use.
 */
#include "ntfs/VolumeBitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ntfs/Attribute.h"
#include "ntfs/AttributeList.h"
#include "ntfs/ByteReader.h"
#include "ntfs/DataRuns.h"
#include "ntfs/FileRecord.h"

namespace tovrin {

namespace {

// 524,288 clusters per chunk.
constexpr uint64_t kChunkBits = uint64_t{VolumeBitmap::kChunkBytes} * 8;

// Set bits of bytes in the bit range [first, end).
uint64_t CountBits(const uint8_t* bytes, uint64_t first, uint64_t end) {
  uint64_t set = 0;
  // Bit i is bit i % 8 of byte i / 8. Counts one bit at a time up to a 64-bit boundary, then eight
  // bytes per popcount, then one bit at a time again. memcpy needs no alignment, and the word's
  // byte order does not change its count.
  while (first < end && first % 64 != 0) {
    set += (bytes[first / 8] >> (first % 8)) & 1;
    ++first;
  }
  for (; first + 64 <= end; first += 64) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + first / 8, sizeof word);
    set += static_cast<uint64_t>(__builtin_popcountll(word));
  }
  for (; first < end; ++first) set += (bytes[first / 8] >> (first % 8)) & 1;
  return set;
}

}  // namespace

bool VolumeBitmap::Load(VolumeHandle volume, const MftLayout& layout, std::string* error) {
  // A failed load leaves size 0, so InUse counts everything in use rather than use a half-built
  // map.
  auto fail = [&](const char* reason) {
    if (error) *error = reason;
    map_ = ClusterMap(0);
    size_ = initialized_ = 0;
    return false;
  };
  volume_ = volume;
  clusterBytes_ = layout.Geometry().BytesPerCluster;
  // At least 1, so the sector loop in LoadChunk always moves on.
  sectorBytes_ = std::max<uint32_t>(1, layout.Geometry().BytesPerSector);
  // No chunk is held, so the first InUse after a load reads afresh.
  chunkNumber_ = UINT64_MAX;
  std::vector<uint8_t> bytes;
  if (clusterBytes_ == 0 || !ReadMftRecord(volume, layout, kRecord, bytes))
    return fail("cannot read the volume bitmap's record");
  const auto record = CheckedRecord::Of(bytes);
  if (!record) return fail("the volume bitmap's record is damaged");
  std::span<const uint8_t> data;
  AttributeWalker walker(*record);
  // Only the piece starting at VCN 0 is taken here; later pieces come through the attribute list
  // below.
  for (auto attribute = walker.Next(); !attribute.empty(); attribute = walker.Next()) {
    if (IsUnnamedNonResidentData(attribute) &&
        ReadI64(attribute, attribute_field::kFirstVcn) == int64_t{0}) {
      data = attribute;
      break;
    }
  }
  std::vector<DataRun> runs;
  const int64_t realSize = ReadI64(data, attribute_field::kRealSize).value_or(-1);
  const int64_t initialized = ReadI64(data, attribute_field::kInitializedSize).value_or(-1);
  if (data.empty() || realSize < 0 || !DecodeAttributeRuns(data, runs))
    return fail("the volume bitmap has no usable data attribute");
  // One bit per cluster: no more bytes than the volume has clusters to describe.
  const uint64_t volumeClusters = layout.VolumeClusters();
  // With 1,000,000 clusters, at most 125,001 bytes are used, whatever the real size claims.
  size_ = std::min<uint64_t>(static_cast<uint64_t>(realSize), volumeClusters / 8 + 1);
  // A missing initialized size counts as 0, and a larger one is cut to the size.
  initialized_ =
      std::clamp<uint64_t>(initialized < 0 ? 0 : static_cast<uint64_t>(initialized), 0, size_);
  map_ = ClusterMap(volumeClusters, size_ / clusterBytes_ + 1);
  map_.Append(0, runs);
  const auto list = FindAttributeSpan(*record, kAttributeList, false);
  std::vector<uint8_t> listValue;
  // A list that cannot be read does not fail the load: the pieces it names stay unmapped and read
  // as in use.
  if (!list.empty() &&
      ReadAttributeListValue(volume, clusterBytes_, volumeClusters, list, listValue))
    AppendListedDataPieces(volume, layout, listValue, kRecord, map_);
  return true;
}

void VolumeBitmap::LoadChunk(uint64_t chunk) {
  chunkNumber_ = chunk;
  // All ones first, so extents neither stored nor sparse, and bytes past the bitmap's size, stay
  // marked in use.
  chunk_.assign(kChunkBytes, 0xFF);
  const uint64_t begin = chunk * kChunkBytes;
  const uint64_t end = std::min(size_, begin + kChunkBytes);
  for (uint64_t at = begin; at < end;) {
    if (at >= initialized_) {
      std::fill(chunk_.begin() + static_cast<ptrdiff_t>(at - begin),
                chunk_.begin() + static_cast<ptrdiff_t>(end - begin), uint8_t{0});
      break;
    }
    const ClusterExtent e = map_.Lookup(at / clusterBytes_);
    const uint64_t within = at % clusterBytes_;
    // The stretch ends at the extent's end, counted from `at` within its cluster, or at the
    // chunk's end or the initialized size, whichever comes first.
    const uint64_t stretch =
        std::min<Wide>(Wide{e.clusters} * clusterBytes_ - within, std::min(end, initialized_) - at);
    uint8_t* out = chunk_.data() + (at - begin);
    if (e.state == ClusterState::Sparse) {
      std::memset(out, 0, stretch);
    } else if (e.state == ClusterState::Stored) {
      // The extent lies inside the volume, so its byte position fits.
      const auto position = static_cast<int64_t>(Wide{e.lcn} * clusterBytes_ + within);
      if (ReadVolumeAt(volume_, position, out, static_cast<int64_t>(stretch)) !=
          static_cast<int64_t>(stretch)) {
        // Sector by sector: only the sectors that cannot be read stay "in use".
        for (uint64_t s = 0; s < stretch; s += sectorBytes_) {
          const uint64_t n = std::min<uint64_t>(sectorBytes_, stretch - s);
          if (ReadVolumeAt(volume_, position + static_cast<int64_t>(s), out + s,
                           static_cast<int64_t>(n)) != static_cast<int64_t>(n))
            std::memset(out + s, 0xFF, n);
        }
      }
    }
    at += stretch;
  }
}

uint64_t VolumeBitmap::InUse(uint64_t first, uint64_t count) {
  // An end that would overflow is cut to the largest value, and the part past the bitmap then
  // counts as in use.
  const uint64_t end = count > std::numeric_limits<uint64_t>::max() - first
                           ? std::numeric_limits<uint64_t>::max()
                           : first + count;
  uint64_t set = 0;
  for (uint64_t at = first; at < end;) {
    const uint64_t chunk = at / kChunkBits;
    if (Wide{chunk} * kChunkBytes >= size_) {
      // Past the bitmap: nothing there is known to be free.
      set += end - at;
      break;
    }
    const uint64_t chunkEnd = std::min(end, (chunk + 1) * kChunkBits);
    // Calls within one chunk read it only once. First 1,000,000 and count 100,000 count bits
    // 475,712 to 524,288 of chunk 1, then bits 0 to 51,424 of chunk 2.
    if (chunk != chunkNumber_) LoadChunk(chunk);
    set += CountBits(chunk_.data(), at - chunk * kChunkBits, chunkEnd - chunk * kChunkBits);
    at = chunkEnd;
  }
  return set;
}

}  // namespace tovrin

#pragma once

// The volume's allocation bitmap ($Bitmap, MFT record 6): one bit per
// cluster, set while a file holds the cluster.

#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/ClusterMap.h"
#include "ntfs/MftLayout.h"
#include "ntfs/Volume.h"

namespace tovrin {

// Reads the bitmap on demand, one chunk at a time, so that only the stretches
// asked about are ever read and no more than a chunk is held: a volume of
// many terabytes has a bitmap of tens of megabytes.
class VolumeBitmap {
 public:
  static constexpr uint64_t kRecord = 6;
  // Bitmap bytes read at once: the clusters of 2 GiB of a volume of 4 KiB clusters.
  static constexpr size_t kChunkBytes = size_t{64} << 10;

  // Maps record 6's unnamed $DATA (through its attribute list when it has
  // one). False, with a one-line reason in error, when the record cannot be
  // read or holds no usable $DATA.
  bool Load(VolumeHandle volume, const MftLayout& layout, std::string* error);

  // How many clusters of [first, first + count) the bitmap marks in use. A
  // cluster it cannot tell about counts as in use, so that nothing is called
  // free that is not known to be: one past the bitmap's data, one whose
  // bitmap bits lie on a lost or unmapped stretch of it or on a sector that
  // cannot be read. Bytes past the bitmap's initialized size read as zeros,
  // as the file's own content.
  uint64_t InUse(uint64_t first, uint64_t count);

 private:
  // Fills chunk_ with chunk number `chunk` of the bitmap's bytes.
  void LoadChunk(uint64_t chunk);

  VolumeHandle volume_ = kInvalidVolume;
  uint32_t clusterBytes_ = 0;
  uint32_t sectorBytes_ = 0;
  ClusterMap map_{0};
  uint64_t size_ = 0;         // the bitmap's bytes (its real size)
  uint64_t initialized_ = 0;  // bytes from here on read as zeros
  std::vector<uint8_t> chunk_;
  uint64_t chunkNumber_ = UINT64_MAX;
};

}  // namespace tovrin

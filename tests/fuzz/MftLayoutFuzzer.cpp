// The boot sector and the MFT's map on a small volume built from the input
// (see VolumeImageOf): geometry, size and summary texts, record 0 and the
// attribute list that continues its run list, where each record lies, and
// the volume label from record 3.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/uNTFS.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tovrin;

// Records whose place is checked one by one: more than any seed maps.
constexpr uint64_t kRecordsChecked = 4096;

void CheckGeometry(const TDISK_INFORMATION& g) {
  FUZZ_CHECK(g.BytesPerSector != 0);
  FUZZ_CHECK(g.BytesPerCluster == uint64_t{g.BytesPerSector} * g.SectorsPerCluster);
  FUZZ_CHECK(g.BytesPerCluster != 0 && g.BytesPerCluster <= kMaxUnitSize);
  FUZZ_CHECK(g.BytesPerFileRecord >= g.BytesPerSector && g.BytesPerFileRecord <= kMaxUnitSize);
}

// Every mapped record lies whole inside the volume's clusters, and records
// said to lie back to back do.
void CheckRecordPlaces(const MftLayout& layout, uint64_t volumeClusters) {
  const TDISK_INFORMATION& g = layout.Geometry();
  const Wide volumeBytes = Wide{volumeClusters} * g.BytesPerCluster;
  const uint64_t span = static_cast<uint64_t>(layout.DataSpanClusters());
  const auto records = static_cast<uint64_t>(
      std::min<Wide>(Wide{span} * g.BytesPerCluster / g.BytesPerFileRecord + 2, kRecordsChecked));
  for (uint64_t i = 0; i < records; ++i) {
    const int64_t offset = layout.RecordOffset(i);
    const uint64_t following = layout.ContiguousRecords(i);
    FUZZ_CHECK((offset >= 0) == (following >= 1));
    if (offset < 0) continue;
    FUZZ_CHECK(Wide(static_cast<uint64_t>(offset)) + Wide{following} * g.BytesPerFileRecord <=
               volumeBytes);
    if (following >= 2) {
      FUZZ_CHECK(layout.RecordOffset(i + 1) == offset + int64_t{g.BytesPerFileRecord});
      FUZZ_CHECK(layout.ContiguousRecords(i + 1) == following - 1);
    }
  }
  for (const uint64_t far : {uint64_t{1} << 40, uint64_t{1} << 62, ~uint64_t{0}})
    FUZZ_CHECK((layout.RecordOffset(far) >= 0) == (layout.ContiguousRecords(far) >= 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryVolume volume;
  const std::vector<uint8_t> image = fuzz::VolumeImageOf({data, size});
  volume.Fill(image);
  VolumeFile file(volume.Path());
  FUZZ_CHECK(file.IsOpen());
  const VolumeHandle handle = file.Handle();

  const BootSector boot = ReadBootSector(handle);
  (void)IsNtfsBootSector(boot);
  const int64_t deviceBytes = VolumeByteSize(handle);
  FUZZ_CHECK(deviceBytes == static_cast<int64_t>(image.size()));
  const std::optional<TDISK_INFORMATION> geometry = DeriveGeometry(boot);
  const uint64_t volumeClusters = VolumeClustersOf(boot, deviceBytes);
  (void)SummaryTextsOf(boot, "label");
  if (!geometry) return 0;
  CheckGeometry(*geometry);
  FUZZ_CHECK(volumeClusters <= image.size() / geometry->BytesPerCluster + 1);

  MftLayout layout;
  MftLoadError error = MftLoadError::None;
  if (!layout.Load(handle, *geometry, MftOffsetOf(boot), volumeClusters, &error)) {
    FUZZ_CHECK(error != MftLoadError::None);
    return 0;
  }
  FUZZ_CHECK(layout.DataSpanClusters() >= 0);
  FUZZ_CHECK(layout.Record0Data().Length() > 0);
  CheckRecordPlaces(layout, volumeClusters);
  std::vector<uint8_t> record;
  for (uint64_t i = 0; i < 16; ++i) {
    if (ReadMftRecord(handle, layout, i, record)) FUZZ_CHECK(HasFileSignature(record));
  }
  (void)VolumeLabelOf(handle, layout);
  return 0;
}

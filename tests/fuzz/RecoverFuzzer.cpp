// Restores the records from 16 on (where a scan finds deleted files) of a
// small volume built from the input (see VolumeImageOf) into a scratch
// directory: resident values, run lists, sparse and compressed content,
// attribute lists and their extension records, and what is written when
// the sizes and runs do not hold together.

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/uNTFS.h"
#include "recover/RecoverFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tovrin;

constexpr uint64_t kFirstRecord = 16;
constexpr uint64_t kRecordsRestored = 12;

// The geometry a restore uses when the boot sector gives none: the usual
// one, so that the records are still restored.
constexpr TDISK_INFORMATION kUsualGeometry{1024, 4096, 512, 8};

// Where record i lies: as the MFT's map says, or, without a map, as though
// the MFT lay in one piece.
int64_t RecordLocation(RecoverySource& source, int64_t mftOffset, uint64_t i) {
  if (const MftLayout* mft = source.Mft(nullptr)) return mft->RecordOffset(i);
  const Wide at = Wide{static_cast<uint64_t>(std::max<int64_t>(mftOffset, 0))} +
                  Wide{i} * source.Geometry().BytesPerFileRecord;
  return at > kMaxVolumeOffset ? -1 : static_cast<int64_t>(at);
}

void CheckWritten(const RecoverResult& result, const std::string& target, uint64_t limit) {
  struct stat info {};
  const bool exists = stat(target.c_str(), &info) == 0;
  if (!result.written()) {
    FUZZ_CHECK(!exists);
    return;
  }
  FUZZ_CHECK(exists && static_cast<uint64_t>(info.st_size) == result.bytes);
  // No record makes a restore write more than the volume holds.
  FUZZ_CHECK(result.bytes <= limit);
  FUZZ_CHECK(result.zeroFilled <= result.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryVolume volume;
  static fuzz::ScratchDirectory scratch;
  const std::vector<uint8_t> image = fuzz::VolumeImageOf({data, size});
  volume.Fill(image);

  BootSector boot{};
  std::copy_n(image.begin(), std::min(image.size(), boot.size()), boot.begin());
  const TDISK_INFORMATION geometry = DeriveGeometry(boot).value_or(kUsualGeometry);
  RecoverySource source(volume.Path(), geometry);
  // A cluster, or a record's resident value, past the image's end.
  const uint64_t limit = std::max<uint64_t>(
      source.VolumeClusters() * uint64_t{geometry.BytesPerCluster}, geometry.BytesPerFileRecord);

  for (uint64_t i = kFirstRecord; i < kFirstRecord + kRecordsRestored; ++i) {
    const int64_t location = RecordLocation(source, MftOffsetOf(boot), i);
    if (location < 0 || static_cast<uint64_t>(location) >= image.size()) continue;
    const std::string target = scratch.Path() + "/record-" + std::to_string(i);
    const RecoverResult result = source.Recover(location, target);
    CheckWritten(result, target, limit);
    if (result.status == RecoverStatus::Written) {
      // A second restore of the same record to the same name never replaces it.
      FUZZ_CHECK(source.Recover(location, target).status == RecoverStatus::TargetExists);
    }
  }
  scratch.Clear();
  return 0;
}

// RecoverFile on real NTFS volumes: every row of every truth table, the
// Windows-formatted corpus, and the promise that the volume is never written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ntfs/uNTFS.h"
#include "recover/RecoverFile.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using test::ListDir;
using test::TempDir;
using test::TruthRow;

struct Volume {
  std::string image;
  std::string truth;
};

// The fixture volumes of tests/fixtures and the shared corpus (empty image when absent).
Volume VolumeNamed(const std::string& name) {
  if (name == "win10-deleted") {
    return {test::CorpusImage("win10-deleted.img.gz"),
            test::CorpusDir() + "/win10-deleted.truth.tsv"};
  }
  return {test::FixtureImage(name), test::FixtureTruthPath(name)};
}

class RecoverTruthTable : public testing::TestWithParam<const char*> {};

// Deleted rows restore byte-exact; rows whose record is in use or a
// directory write nothing; the target directory ends up holding exactly the
// restored files.
TEST_P(RecoverTruthTable, EveryRowAsTheTableSays) {
  const Volume volume = VolumeNamed(GetParam());
  if (volume.image.empty()) GTEST_SKIP() << GetParam() << " is not here";
  const auto geometry = test::GeometryOf(volume.image);
  ASSERT_TRUE(geometry);
  const std::vector<TruthRow> rows = test::ReadTruthTable(volume.truth);
  ASSERT_FALSE(rows.empty());

  TempDir dir;
  std::vector<std::string> written;
  size_t restored = 0;
  const time_t started = ::time(nullptr);
  for (size_t i = 0; i < rows.size(); ++i) {
    const TruthRow& row = rows[i];
    SCOPED_TRACE(row.location + " " + row.name + " (" + row.state + ")");
    const std::string name = std::to_string(i) + "-" + std::to_string(row.record);
    const RecoverResult result = RecoverFile(volume.image, row.location, *geometry, dir / name);
    if (row.state == "deleted" || row.state == "dos name only") {
      ASSERT_EQ(result.status, RecoverStatus::Written)
          << RecoverStatusText(result.status) << " " << result.detail;
      EXPECT_EQ(result.bytes, static_cast<uint64_t>(row.size));
      EXPECT_EQ(result.zeroFilled, 0u);
      // The file's own modification and access times, not the restore's.
      struct stat st {};
      ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
      ASSERT_TRUE(result.modified && result.accessed);
      EXPECT_TRUE(result.timesKept);
      EXPECT_EQ(st.st_mtim.tv_sec, SystemTimeOf(*result.modified)->tv_sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, SystemTimeOf(*result.modified)->tv_nsec);
      EXPECT_LT(st.st_mtim.tv_sec, started);
      // Content other files took over comes back as it is now: not the file's.
      if (row.content == "partial" || row.content == "overwritten") {
        EXPECT_NE(test::Sha256OfFile(dir / name), row.sha256);
      } else {
        EXPECT_EQ(test::Sha256OfFile(dir / name), row.sha256);
      }
      written.push_back(name);
      ++restored;
    } else {
      EXPECT_EQ(result.status, RecoverStatus::NotDeleted) << RecoverStatusText(result.status);
    }
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(ListDir(dir.Path()), written);
  EXPECT_GT(restored, 0u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, RecoverTruthTable,
                         testing::Values("names", "fragments", "mft-extents", "mft-list",
                                         "big-clusters", "sectors-4k", "demo-volume", "shapes",
                                         "reuse", "win10-deleted"),
                         [](const auto& param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

struct FileState {
  std::string sha256;
  struct timespec mtime {};
  off_t size = 0;
  bool operator==(const FileState& o) const {
    return sha256 == o.sha256 && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    state.mtime = st.st_mtim;
    state.size = st.st_size;
  }
  state.sha256 = test::Sha256OfFile(path);
  return state;
}

TEST(RecoverVolume, TheVolumeIsNeverWrittenNorAnythingOutsideTheTarget) {
  const Volume volume = VolumeNamed("names");
  ASSERT_FALSE(volume.image.empty());
  // A copy in a directory of its own: the shared image directory changes
  // whenever another test process unpacks a fixture there.
  const TempDir imageCopy;
  const std::string image = imageCopy / "names.img";
  ASSERT_TRUE(std::filesystem::copy_file(volume.image, image));
  const auto geometry = test::GeometryOf(image);
  ASSERT_TRUE(geometry);
  const std::string imageDir = imageCopy.Path();
  const FileState before = StateOf(image);
  const std::vector<std::string> imageDirBefore = ListDir(imageDir);
  const std::vector<std::string> cwdBefore = ListDir(".");

  TempDir outer;
  const std::string target = outer / "target";
  std::filesystem::create_directory(target);
  size_t count = 0;
  for (const TruthRow& row : test::ReadTruthTable(volume.truth)) {
    if (row.state != "deleted") continue;
    const std::string name = std::to_string(++count);
    EXPECT_TRUE(RecoverFile(image, row.location, *geometry, target + "/" + name).written());
  }
  EXPECT_EQ(StateOf(image), before);
  EXPECT_EQ(ListDir(imageDir), imageDirBefore);
  EXPECT_EQ(ListDir("."), cwdBefore);
  EXPECT_EQ(ListDir(outer.Path()), std::vector<std::string>{"target"});
  EXPECT_EQ(ListDir(target).size(), count);
}

// A deleted file's data continues in an extension record: when that record
// no longer belongs to it, the file is not restored from the base alone.
TEST(RecoverVolume, ExtensionRecordsMustStillBelongToTheDeletedFile) {
  const Volume volume = VolumeNamed("shapes");
  ASSERT_FALSE(volume.image.empty());
  const auto geometry = test::GeometryOf(volume.image);
  ASSERT_TRUE(geometry);
  std::string location;
  for (const TruthRow& row : test::ReadTruthTable(volume.truth)) {
    if (row.name == "many-runs.bin") location = row.location;
  }
  ASSERT_FALSE(location.empty());
  const int64_t base = *ParseLocationText(location);
  // The attribute list puts the second piece of the data two records on.
  const int64_t extension = base + 2 * geometry->BytesPerFileRecord;

  for (const auto& [what, offset, value] :
       {std::tuple{"in use again", size_t{22}, uint8_t{1}},
        std::tuple{"another file's extension", size_t{32}, uint8_t{0x55}}}) {
    SCOPED_TRACE(what);
    TempDir dir;
    const std::string copy = dir / "volume.img";
    std::filesystem::copy_file(volume.image, copy);
    {
      std::FILE* f = std::fopen(copy.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      std::fseek(f, static_cast<long>(extension + static_cast<int64_t>(offset)), SEEK_SET);
      std::fputc(value, f);
      std::fclose(f);
    }
    const RecoverResult result = RecoverFile(copy, location, *geometry, dir / "out");
    EXPECT_EQ(result.status, RecoverStatus::NoData) << result.detail;
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"volume.img"});
  }
}

// Bad sectors, as a copy's map names them: a record on them is not "no file
// record" but a read that failed, and a file's clusters on them are written
// as zeros and counted.
TEST(RecoverVolume, BadSectorsAreNamedOrCountedAsZeros) {
  const Volume volume = VolumeNamed("names");
  ASSERT_FALSE(volume.image.empty());
  const auto geometry = test::GeometryOf(volume.image);
  ASSERT_TRUE(geometry);
  // Record 69 (multi-cluster.bin) at 0x15400; old/notes.txt (record 78,
  // 6000 bytes) in clusters 2581 and 2582.
  VolumeSource source{volume.image};
  source.unreadable = std::make_shared<const UnreadableRanges>(
      std::vector<ByteRange>{{0x15400 + 512, 0x15400 + 1024}, {2582 * 4096, 2582 * 4096 + 512}});
  TempDir dir;
  RecoverySource recovery(source, *geometry);

  const RecoverResult record = recovery.Recover(0x15400, dir / "multi-cluster.bin");
  EXPECT_EQ(record.status, RecoverStatus::ReadFailed);
  EXPECT_EQ(record.detail, "the file record at 0x15400 cannot be read: Input/output error");
  const RecoverResult past = recovery.Recover(int64_t{1} << 40, dir / "past");
  EXPECT_EQ(past.status, RecoverStatus::ReadFailed);
  EXPECT_EQ(past.detail,
            "the file record at 0x10000000000 cannot be read: the volume ends before it");
  EXPECT_TRUE(ListDir(dir.Path()).empty());

  const RecoverResult notes = recovery.Recover(0x17800, dir / "notes.txt");
  ASSERT_TRUE(notes.written()) << notes.detail;
  EXPECT_FALSE(notes.whole());
  EXPECT_EQ(notes.bytes, 6000u);
  EXPECT_EQ(notes.zeroFilled, 512u) << "only the bad sector, read sector by sector";
  const std::vector<uint8_t> content = test::ReadWholeFile(dir / "notes.txt");
  ASSERT_EQ(content.size(), 6000u);
  EXPECT_TRUE(std::all_of(content.begin() + 4096, content.begin() + 4608,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::any_of(content.begin() + 4608, content.end(), [](uint8_t b) { return b != 0; }));
}

// Windows's own LZNT1: "1.txt" of the compressed corpus volume (in use
// there), its record with the flags cleared and its one stored cluster put
// into a small image.
TEST(RecoverVolume, WindowsCompressedFile) {
  const std::string disk = test::CorpusDir() + "/ntfs-ramslack.raw.gz";
  constexpr int64_t kPartition = 128 * 512;
  const std::vector<uint8_t> bootBytes = test::GunzipRange(disk, kPartition, 512);
  if (bootBytes.empty()) GTEST_SKIP() << "the corpus is not here";
  BootSector boot{};
  std::copy(bootBytes.begin(), bootBytes.end(), boot.begin());
  const auto geometry = DeriveGeometry(boot);
  ASSERT_TRUE(geometry);
  std::vector<uint8_t> record = test::GunzipRange(
      disk, kPartition + MftOffsetOf(boot) + 39 * int64_t{geometry->BytesPerFileRecord},
      geometry->BytesPerFileRecord);
  // Its data: one stored cluster at 36, then a sparse one (istat -r).
  const std::vector<uint8_t> cluster = test::GunzipRange(
      disk, kPartition + 36 * int64_t{geometry->BytesPerCluster}, geometry->BytesPerCluster);
  ASSERT_EQ(record.size(), geometry->BytesPerFileRecord);
  ASSERT_EQ(cluster.size(), geometry->BytesPerCluster);
  record[22] = 0;  // flags: a deleted file

  test::VolumeImage image(40 * size_t{geometry->BytesPerCluster});
  image.Put(0x4000, record);
  image.Put(36 * uint64_t{geometry->BytesPerCluster}, cluster);
  const test::TempFile file = image.WriteTempFile();
  TempDir dir;
  const RecoverResult result = RecoverFile(file.Path(), "0x4000", *geometry, dir / "1.txt");
  ASSERT_EQ(result.status, RecoverStatus::Written) << result.detail;
  EXPECT_EQ(result.bytes, 6460u);
  // sha256 of `icat` on record 39 of the partition
  EXPECT_EQ(test::Sha256OfFile(dir / "1.txt"),
            "a6e4b525ada8e4c002828819ee5ef9130feb4082a17d7ee699ca0d7711aad670");
}

}  // namespace
}  // namespace tovrin

// The scan walk against the fixture volumes: exactly the deleted rows of each
// truth table, in walk order, and the window's end state; damaged and odd
// volumes that must end cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "RecordingWindow.h"
#include "ntfs/uNTFS.h"
#include "scan/RecordOwners.h"
#include "scan/RowTexts.h"
#include "scan/ScanEnd.h"
#include "scan/ScanFlags.h"
#include "scan/uScanThread.h"
#include "tests/support/IoCounters.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using test::RecordingWindow;

std::string Image(const std::string& name) {
  const std::string image = test::FixtureImage(name);
  EXPECT_FALSE(image.empty()) << name;
  return image;
}
std::string Truth(const std::string& name) { return test::FixtureTruthPath(name); }

std::string Utf8(const QString& s) { return s.toStdString(); }

const QString kFoundMessage = QStringLiteral("扫描完成，请勾选文件，单击恢复文件!");
const QString kNothingMessage =
    QStringLiteral("扫描完成，未发现删除文件记录，请选择其他驱动器尝试扫描！");
// Not the finished-scan message: the list may be partial.
const QString kStoppedMessage = QStringLiteral("扫描已停止。");

struct Scanned {
  RecordingWindow window;
  ScanResult result;
};

Scanned Scan(const std::string& path, ScanPacing pacing = {}) {
  StopScan = false;
  Scanned s;
  TScanThread scan(path, s.window, pacing);
  s.result = scan.Execute();
  EXPECT_FALSE(IsScanning);
  return s;
}

void ExpectRowsAre(const std::vector<TResultRow>& rows, const std::string& truthPath) {
  const auto expected = test::DeletedRowsInWalkOrder(truthPath);
  ASSERT_EQ(rows.size(), expected.size()) << truthPath;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(truthPath + " row " + std::to_string(i) + " " + expected[i].name);
    EXPECT_EQ(rows[i].record, expected[i].record);
    EXPECT_EQ(Utf8(rows[i].caption), expected[i].location);
    EXPECT_EQ(Utf8(rows[i].name), expected[i].name);
    EXPECT_EQ(rows[i].bytes, expected[i].size);
    EXPECT_EQ(rows[i].size, SizeText(rows[i].bytes));
    EXPECT_EQ(rows[i].ext, ExtensionOf(rows[i].name));
  }
}

// The window after a walk that ran to its end.
void ExpectWalkedToTheEnd(const Scanned& s) {
  const auto& w = s.window;
  EXPECT_EQ(s.result.outcome, ScanOutcome::Walked);
  EXPECT_FALSE(s.result.stopped);
  EXPECT_EQ(w.progress, w.progressMax) << "every record examined";
  EXPECT_EQ(w.progress, s.result.recordsExamined);
  EXPECT_TRUE(std::is_sorted(w.progressSteps.begin(), w.progressSteps.end()));
  EXPECT_EQ(w.scanCaption, QStringLiteral("磁盘扫描"));
  for (auto b : {ScanButton::Recover, ScanButton::Btn1, ScanButton::Btn2})
    EXPECT_TRUE(w.buttons.at(b));
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0], w.rows.empty() ? kNothingMessage : kFoundMessage);
  if (!w.rows.empty()) {
    EXPECT_EQ(w.delCount, QStringLiteral("已删除数量：") + QString::number(w.rows.size()));
  }
}

class FixtureWalk : public testing::TestWithParam<const char*> {};

TEST_P(FixtureWalk, ListsExactlyTheDeletedFiles) {
  const std::string name = GetParam();
  const Scanned s = Scan(Image(name));
  ExpectRowsAre(s.window.rows, Truth(name));
  ExpectWalkedToTheEnd(s);
  EXPECT_EQ(s.window.diskInfoVolume, Image(name));
  // A few hand-overs, not one per row or per record.
  EXPECT_LE(s.window.appendCalls, 1 + static_cast<int>(s.window.rows.size()) / 100 + 20);
  EXPECT_LE(s.window.progressSteps.size(), 130u);
}

// mft-extents and mft-list keep deleted files in later MFT extents, mft-list
// past what record 0's own run list maps; names has a reused record, a deleted
// directory and a DOS-name-only record, none of which may give a row; shapes
// has many-runs.bin, whose name and data lie in extension records; sectors-4k
// has 4096-byte sectors and records.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureWalk,
                         testing::Values("names", "mft-extents", "mft-list", "fragments",
                                         "big-clusters", "sectors-4k", "demo-volume", "shapes",
                                         "reuse"));

TEST(ScanWalk, SummaryLabelsAndCallOrder) {
  const Scanned s = Scan(Image("names"));
  const auto& w = s.window;
  EXPECT_EQ(w.captions.at(ScanLabel::DriveName), QStringLiteral("驱动器名称: 恢复测试"));
  EXPECT_TRUE(w.captions.at(ScanLabel::DriveSerial).startsWith(QStringLiteral("序号: ")));
  EXPECT_EQ(w.captions.at(ScanLabel::DriveSize), QStringLiteral("大小 : 15 MB"));
  EXPECT_EQ(w.captions.at(ScanLabel::DriveMFTLocation), QStringLiteral("MFT位置 : 0x4000"));
  const int64_t records = w.progressMax + 16;
  EXPECT_EQ(w.captions.at(ScanLabel::DriveMFTSize),
            QStringLiteral("MFT大小 : %1 Byte").arg(records * 1024));
  EXPECT_EQ(w.captions.at(ScanLabel::DriveMFTRecordsCount),
            QStringLiteral("文件数量 : %1").arg(records));
  EXPECT_EQ(w.diskInfo.BytesPerFileRecord, 1024u);
  EXPECT_EQ(w.diskInfo.BytesPerCluster, 4096u);

  const std::vector<std::string> head = {"caption", "caption",     "caption",  "caption",
                                         "caption", "caption",     "diskInfo", "clear",
                                         "range",   "scanCaption", "button"};
  ASSERT_GT(w.calls.size(), head.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), w.calls.begin()));
  const std::vector<std::string> tail = {"button", "button", "scanCaption", "button", "message"};
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), w.calls.rbegin()));
  EXPECT_EQ(w.buttons.size(), 3u);
}

TEST(ScanWalk, RowPacingDoesNotChangeTheResult) {
  const Scanned paced = Scan(Image("mft-list"));
  ScanPacing eager;
  eager.rowBatch = 1;
  eager.interval = std::chrono::milliseconds(0);
  eager.rowInterval = std::chrono::milliseconds(0);
  eager.chunkBytes = 1024;  // one record per read
  eager.mapBytes = 0;       // read, not mapped
  eager.progressStepsPerRange = std::numeric_limits<int>::max();
  const Scanned oneByOne = Scan(Image("mft-list"), eager);
  ASSERT_EQ(paced.window.rows.size(), oneByOne.window.rows.size());
  for (size_t i = 0; i < paced.window.rows.size(); ++i) {
    EXPECT_EQ(paced.window.rows[i].caption, oneByOne.window.rows[i].caption);
    EXPECT_EQ(paced.window.rows[i].name, oneByOne.window.rows[i].name);
    EXPECT_EQ(paced.window.rows[i].created, oneByOne.window.rows[i].created);
  }
  EXPECT_EQ(oneByOne.window.appendCalls, static_cast<int>(oneByOne.window.rows.size()));
  EXPECT_EQ(paced.window.delCount, oneByOne.window.delCount);
  // Mapped a few records at a time: each window's records sieved on their own.
  ScanPacing narrow;
  narrow.mapBytes = 5 * 1024;
  const Scanned inFives = Scan(Image("mft-list"), narrow);
  ASSERT_EQ(paced.window.rows.size(), inFives.window.rows.size());
  for (size_t i = 0; i < paced.window.rows.size(); ++i)
    EXPECT_EQ(paced.window.rows[i].caption, inFives.window.rows[i].caption);
  EXPECT_EQ(paced.window.progress, oneByOne.window.progress);
  EXPECT_EQ(static_cast<int64_t>(oneByOne.window.progressSteps.size()),
            oneByOne.result.recordsExamined);
}

TEST(ScanWalk, StopEndsTheWalkBeforeTheNextRecord) {
  ScanPacing eager;
  eager.rowBatch = 1;
  StopScan = false;
  RecordingWindow w;
  w.onRows = [](RecordingWindow& self) {
    if (self.rows.size() == 3) StopScan = true;
  };
  TScanThread scan(Image("mft-extents"), w, eager);
  const ScanResult r = scan.Execute();
  StopScan = false;
  EXPECT_FALSE(IsScanning);
  EXPECT_TRUE(r.stopped);
  ASSERT_EQ(w.rows.size(), 3u);
  // The third deleted record was the last one examined.
  EXPECT_EQ(r.recordsExamined, static_cast<int64_t>(w.rows[2].record) - 15);
  EXPECT_EQ(w.progress, r.recordsExamined);
  EXPECT_LT(w.progress, w.progressMax);
  EXPECT_EQ(w.scanCaption, QStringLiteral("磁盘扫描"));
  EXPECT_EQ(w.messages, std::vector<QString>{kStoppedMessage});
  EXPECT_EQ(w.delCount, QStringLiteral("已删除数量：3"));
  // What was walked still gets its details, before the end message.
  EXPECT_EQ(w.detailCalls, 1);
  for (const TResultRow& row : w.rows) {
    EXPECT_TRUE(row.detailed);
    EXPECT_EQ(row.folder, QStringLiteral("many"));
  }
}

TEST(ScanWalk, StopBeforeTheWalkExaminesNothing) {
  StopScan = true;  // pressed while the scan was still preparing
  RecordingWindow w;
  TScanThread scan(Image("names"), w);
  const ScanResult r = scan.Execute();
  StopScan = false;
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.recordsExamined, 0);
  EXPECT_EQ(w.progress, 0);
  EXPECT_EQ(w.messages, std::vector<QString>{kStoppedMessage});
}

// ------------------------------------- how much of each file is lost, and where it was

void ExpectStatesAndPaths(const std::vector<TResultRow>& rows, const std::string& truthPath) {
  const auto expected = test::DeletedRowsInWalkOrder(truthPath);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_TRUE(rows[i].detailed);
    EXPECT_EQ(StateWord(StateOf(rows[i])), expected[i].content);
    EXPECT_EQ(rows[i].clusters, expected[i].clusters);
    EXPECT_EQ(rows[i].lostClusters, expected[i].lostClusters);
    EXPECT_EQ(Utf8(OriginalPathOf(rows[i])), expected[i].path);
    EXPECT_EQ(Utf8(rows[i].nowIn), expected[i].nowIn);
  }
}

TEST(ScanWalk, FilesTakenOverByOthersAndWhereTheyWere) {
  // reuse: files whose clusters went to files in use, to files deleted later,
  // half of them, to two files; files in deleted folders several levels deep;
  // orphans whose folder's record went to a file (tests/fixtures/README.md).
  const Scanned s = Scan(Image("reuse"));
  ExpectWalkedToTheEnd(s);
  ExpectStatesAndPaths(s.window.rows, Truth("reuse"));
  EXPECT_EQ(s.window.detailCalls, 1);
}

TEST(ScanWalk, DeletedFilesOfTheOtherFixturesAreIntactInTheirFolders) {
  // Nothing was written after their files were deleted; the folders are the
  // ones tests/fixtures/README.md names.
  const struct {
    const char* fixture;
    std::map<std::string, std::string> folders;  // by name; the rest in `folder`
    const char* folder;
  } cases[] = {
      {"names", {{"inside.txt", "olddir"}}, ""},
      {"mft-extents", {}, "many"},
      {"mft-list", {}, "many"},
      {"fragments", {}, ""},
      {"big-clusters", {}, ""},
      {"sectors-4k", {}, ""},
      {"demo-volume",
       {{"IMG_2041.jpg", "Photos"}, {"IMG_2042.jpg", "Photos"}, {"海边日落.jpg", "Photos"}},
       "Documents"},
      {"shapes", {{"many-runs.bin", ""}}, "packed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Scanned s = Scan(Image(c.fixture));
    for (const TResultRow& row : s.window.rows) {
      SCOPED_TRACE(Utf8(row.name));
      EXPECT_EQ(StateOf(row), RowState::Intact);
      EXPECT_EQ(row.lostClusters, 0u);
      const auto named = c.folders.find(Utf8(row.name));
      if (Utf8(row.name) == "notes.txt") {
        EXPECT_TRUE(row.folder == QStringLiteral("docs") || row.folder == QStringLiteral("old"));
      } else {
        EXPECT_EQ(Utf8(row.folder), named == c.folders.end() ? c.folder : named->second);
      }
    }
  }
}

// Each row's clusters and lost clusters, counted for its one record without
// a scan (what tovrin-cli extract says), against the scan's.
void ExpectOneRecordCountedAsTheScanCounts(const std::string& image) {
  const Scanned s = Scan(image);
  ASSERT_FALSE(s.window.rows.empty());
  VolumeFile volume(image);
  const BootSector boot = ReadBootSector(volume.Handle());
  MftLayout layout;
  ASSERT_TRUE(layout.Load(volume.Handle(), *DeriveGeometry(boot), MftOffsetOf(boot),
                          VolumeClustersOf(boot, VolumeByteSize(volume.Handle())), nullptr));
  for (const TResultRow& row : s.window.rows) {
    SCOPED_TRACE(Utf8(row.caption) + " " + Utf8(row.name));
    const std::optional<Recoverability> own = RecoverabilityOfRecordAt(
        volume.Handle(), layout, *ParseLocationText(row.caption.toStdString()));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->clusters, row.clusters);
    EXPECT_EQ(own->lostClusters, row.lostClusters);
  }
}

TEST(ScanWalk, OneFileIsCountedWithoutAScanAsTheScanCountsIt) {
  for (const char* fixture : {"reuse", "shapes", "names", "fragments", "mft-list"}) {
    SCOPED_TRACE(fixture);
    ExpectOneRecordCountedAsTheScanCounts(Image(fixture));
  }
  // Data in an extension record, clusters shared with newer and older
  // deleted files, one piece past the volume's end, an extension before its
  // base; a bitmap that marks one cluster in use.
  using namespace test;
  constexpr int64_t kMft = 4 * 4096;
  VolumeImage image(1 << 20);
  image.Put(0, MakeBootSector({.totalSectors = 256 * 8}));
  image.Put(kMft, MakeFileRecord({.flags = 1,
                                  .recordNumber = 0,
                                  .attributes = {NonResidentAttribute(
                                      kData, EncodeRuns({{16, 4, false}}), 0, 15, 16 * 4096)}}));
  image.Put(kMft + 6 * 1024, MakeFileRecord({.flags = 1,
                                             .recordNumber = 6,
                                             .attributes = {NonResidentAttribute(
                                                 kData, EncodeRuns({{1, 30, false}}), 0, 0, 32)}}));
  image.Data()[30 * 4096 + 150 / 8] = 1 << (150 % 8);  // cluster 150 in use
  auto file = [&](uint32_t n, uint64_t time, std::vector<Bytes> more, uint64_t base = 0) {
    std::vector<Bytes> attributes = {StandardInformation(time, time), FileName(u"f", 1)};
    if (base != 0) attributes.clear();
    for (Bytes& b : more) attributes.push_back(std::move(b));
    image.Put(kMft + n * 1024,
              MakeFileRecord({.recordNumber = n, .attributes = attributes, .baseRecord = base}));
  };
  auto data = [](std::vector<DataRun> runs, int64_t firstVcn = 0) {
    int64_t n = 0;
    for (const DataRun& r : runs) n += static_cast<int64_t>(r.clusterCount);
    return NonResidentAttribute(kData, EncodeRuns(runs), firstVcn, firstVcn + n - 1,
                                firstVcn == 0 ? (firstVcn + n) * 4096 : 0);
  };
  // 30's data: 4 clusters at 100 in itself, 4 at 148 in extension 25.
  file(25, 0, {data({{4, 148, false}}, 4)}, 30);
  file(30, 50,
       {ResidentAttribute(kAttributeList,
                          AttributeListValue({{kData, 0, 30, {}}, {kData, 4, 25, {}}})),
        data({{4, 100, false}})});
  file(31, 70, {data({{2, 102, false}})});                   // newer: takes two
  file(32, 10, {data({{2, 148, false}})});                   // older: takes none
  file(33, 60, {data({{2, 254, false}, {2, 300, false}})});  // two past the end
  const TempFile volume = image.WriteTempFile();
  ExpectOneRecordCountedAsTheScanCounts(volume.Path());
  const Scanned s = Scan(volume.Path());
  ASSERT_EQ(s.window.rows.size(), 4u);
  EXPECT_EQ(s.window.rows[0].lostClusters, 3u) << "two to 31, one the bitmap marks";
  EXPECT_EQ(s.window.rows[0].clusters, 8u);
}

TEST(ScanWalk, FilesOfAVolumeWindowsMadeAreIntact) {
  const std::string image = test::CorpusImage("win10-deleted.img.gz");
  if (image.empty()) GTEST_SKIP() << "no shared corpus";
  const Scanned s = Scan(image);
  ExpectRowsAre(s.window.rows, test::CorpusDir() + "/win10-deleted.truth.tsv");
  for (const TResultRow& row : s.window.rows) {
    SCOPED_TRACE(Utf8(row.name));
    EXPECT_EQ(StateOf(row), RowState::Intact);
    EXPECT_FALSE(row.folder.startsWith(QStringLiteral("$OrphanFiles")));
  }
}

fs::path Scratch(const std::string& what) {
  const fs::path dir = fs::path(testing::TempDir()) / "tovrin-scan";
  fs::create_directories(dir);
  return dir / (what + ".img");
}

fs::path CopyOf(const std::string& fixture, const std::string& what) {
  const fs::path copy = Scratch(what);
  fs::copy_file(Image(fixture), copy, fs::copy_options::overwrite_existing);
  return copy;
}

void Patch(const fs::path& file, int64_t at, const void* bytes, size_t n) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
  ASSERT_TRUE(f.good());
}

// Byte offset on the image of record 0's $DATA attribute.
int64_t MftDataAttributeAt(const fs::path& image) {
  VolumeFile volume(image.string());
  const BootSector boot = ReadBootSector(volume.Handle());
  const auto geometry = DeriveGeometry(boot);
  std::vector<uint8_t> record(geometry->BytesPerFileRecord);
  const int64_t mft = MftOffsetOf(boot);
  ReadVolumeAt(volume.Handle(), mft, record.data(), static_cast<int64_t>(record.size()));
  EXPECT_TRUE(FixupRecord(std::span<uint8_t>(record), *geometry));
  const auto data = FindAttributeSpan(record, kData, false);
  EXPECT_FALSE(data.empty());
  return mft + (data.data() - record.data());
}

template <typename T>
void PatchMftData(const fs::path& image, size_t field, T value) {
  const int64_t at = MftDataAttributeAt(image) + static_cast<int64_t>(field);
  // The fields patched here never share a sector end with the update sequence.
  ASSERT_NE((at % 512) / 2, 255) << "field under the update sequence";
  Patch(image, at, &value, sizeof value);
}

TEST(ScanWalk, MftDataAttributeFlags) {
  // Whole values 1, 0x4000 and 0x8000 end the scan before the walk; 0x8001 is none of them.
  for (uint16_t flags : {uint16_t{0x0001}, uint16_t{0x4000}, uint16_t{0x8000}, uint16_t{0x8001}}) {
    SCOPED_TRACE(flags);
    const fs::path image = CopyOf("names", "flags");
    PatchMftData(image, attribute_field::kAttributeFlags, flags);
    const Scanned s = Scan(image.string());
    if (flags == 0x8001) {
      ExpectRowsAre(s.window.rows, Truth("names"));
      continue;
    }
    EXPECT_EQ(s.result.outcome, ScanOutcome::MftUnreadable);
    EXPECT_TRUE(s.window.messages.empty());
    EXPECT_TRUE(s.window.buttons.empty());
    EXPECT_TRUE(s.window.diskInfoVolume.empty()) << "a volume that is never walked";
    EXPECT_EQ(s.window.captions.count(ScanLabel::DriveMFTSize), 0u);
    EXPECT_EQ(s.window.captions.count(ScanLabel::DriveMFTLocation), 1u);
  }
}

TEST(ScanWalk, AbsurdMftNumbersEndCleanly) {
  const struct {
    const char* what;
    size_t field;
    int64_t value;
    bool walks;           // false: the scan ends before the walk, silently
    int64_t progressMax;  // when it walks; -1: the whole MFT as the run list maps it
  } cases[] = {
      {"LastVcn below FirstVcn", attribute_field::kLastVcn, -5, true, 0},
      {"LastVcn 2: 12 records, fewer than 16", attribute_field::kLastVcn, 2, true, 0},
      {"LastVcn 3: 16 records, none walked", attribute_field::kLastVcn, 3, true, 0},
      {"LastVcn far beyond the volume", attribute_field::kLastVcn, INT64_MAX, true, -1},
      {"FirstVcn not 0", attribute_field::kFirstVcn, 7, false, 0},
  };
  const Scanned reference = Scan(Image("names"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = CopyOf("names", "absurd");
    PatchMftData(image, c.field, c.value);
    const Scanned s = Scan(image.string());
    if (!c.walks) {
      EXPECT_EQ(s.result.outcome, ScanOutcome::MftUnreadable);
      EXPECT_TRUE(s.window.messages.empty());
      continue;
    }
    ExpectWalkedToTheEnd(s);
    if (c.progressMax < 0) {
      EXPECT_EQ(s.window.progressMax, reference.window.progressMax);
      ExpectRowsAre(s.window.rows, Truth("names"));
    } else {
      EXPECT_EQ(s.window.progressMax, c.progressMax);
      EXPECT_TRUE(s.window.rows.empty());
    }
  }
}

TEST(ScanWalk, NoDataAttributeInRecordZero) {
  const fs::path image = CopyOf("names", "nodata");
  PatchMftData(image, attribute_field::kTypeCode, uint32_t{0x81});
  const Scanned s = Scan(image.string());
  EXPECT_EQ(s.result.outcome, ScanOutcome::MftUnreadable);
  EXPECT_TRUE(s.window.messages.empty());
  EXPECT_TRUE(s.window.rows.empty());
  EXPECT_TRUE(s.window.diskInfoVolume.empty());
}

TEST(ScanWalk, VolumesThatEndEarly) {
  // Not there: nothing at all is shown.
  const Scanned missing = Scan((Scratch("absent").string() + ".none"));
  EXPECT_EQ(missing.result.outcome, ScanOutcome::CannotOpen);
  EXPECT_TRUE(missing.window.calls.empty());

  // Not NTFS: the name and serial labels alone.
  const fs::path image = CopyOf("names", "notntfs");
  Patch(image, 3, "ntfs", 4);
  const Scanned s = Scan(image.string());
  EXPECT_EQ(s.result.outcome, ScanOutcome::NotNtfs);
  EXPECT_EQ(s.window.captions.size(), 2u);
  EXPECT_EQ(s.window.calls.size(), 2u);
}

TEST(ScanWalk, ShortReadSkipsTheRecordInsteadOfRepeatingThePreviousOne) {
  // names: records 65 (empty.txt) and 66 (small.txt) are deleted files at
  // 0x14400 and 0x14800. Cut the image halfway through record 66: record 66
  // comes back short, 67 and later not at all.
  const fs::path image = CopyOf("names", "short");
  fs::resize_file(image, 0x14800 + 512);
  // Mapped (what lies past the end is read), read in large reads, read one by one.
  for (auto [chunk, map] :
       {std::pair{size_t{4} << 20, size_t{8} << 20}, std::pair{size_t{4} << 20, size_t{0}},
        std::pair{size_t{1024}, size_t{0}}}) {
    ScanPacing pacing;
    pacing.chunkBytes = chunk;
    pacing.mapBytes = map;
    const Scanned s = Scan(image.string(), pacing);
    ExpectWalkedToTheEnd(s);
    ASSERT_EQ(s.window.rows.size(), 1u);
    EXPECT_EQ(Utf8(s.window.rows[0].caption), "0x14400");
    EXPECT_EQ(Utf8(s.window.rows[0].name), "empty.txt");
  }
}

TEST(ScanWalk, LocationsBeyondFourGigabytes) {
  // An MFT at 3 GiB whose run list maps records 0-19 there, leaves a sparse
  // stretch, and maps records 3,000,000 to 3,000,007 at the byte offset a
  // contiguous MFT would give them: record 3,000,000 x 1024 alone is beyond
  // 32 bits. The two deleted files there are the only rows.
  using namespace test;
  constexpr int64_t kMftCluster = 786432;
  constexpr int64_t kMft = kMftCluster * 4096;
  const std::vector<DataRun> runs = {
      {5, kMftCluster, false}, {749995, 0, true}, {2, kMftCluster + 750000, false}};
  const Bytes record0 = MakeFileRecord(
      {.flags = 1,
       .recordNumber = 0,
       .attributes = {StandardInformation(0, 0), FileName(u"$MFT", 3),
                      NonResidentAttribute(kData, EncodeRuns(runs), 0, 750001, 750002LL * 4096)}});
  auto deletedFile = [](uint32_t number, std::u16string_view name) {
    return MakeFileRecord({.recordNumber = number,
                           .attributes = {StandardInformation(0, 0), FileName(name, 1),
                                          ResidentAttribute(kData, HexBytes("61 62 63"))}});
  };
  const fs::path image = Scratch("beyond-4g");
  {
    std::ofstream f(image, std::ios::binary | std::ios::trunc);
    auto put = [&f](int64_t at, std::span<const uint8_t> bytes) {
      f.seekp(at);
      f.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    };
    put(0, MakeBootSector({.totalSectors = 12300000, .mftCluster = kMftCluster}));
    put(kMft, record0);
    put(kMft + 16 * 1024, deletedFile(16, u"sixteen.txt"));
    put(6293225472LL, deletedFile(3000000, u"three-million.txt"));
  }
  fs::resize_file(image, 12300000LL * 512);  // the rest stays a hole
  const Scanned s = Scan(image.string());
  fs::remove(image);
  ExpectWalkedToTheEnd(s);
  EXPECT_EQ(s.window.progressMax, 3000008 - 16);
  ASSERT_EQ(s.window.rows.size(), 2u);
  EXPECT_EQ(Utf8(s.window.rows[0].caption), "0xC0004000");
  EXPECT_EQ(Utf8(s.window.rows[0].name), "sixteen.txt");
  EXPECT_EQ(Utf8(s.window.rows[1].caption), "0x1771B0000");
  EXPECT_EQ(s.window.rows[1].record, 3000000u);
  EXPECT_EQ(Utf8(s.window.rows[1].size), "1 KB");
}

TEST(ScanWalk, AttributesInExtensionRecords) {
  // Deleted base records whose attribute list sends the name or the data to
  // extension records, one case per record. Only intact, deleted extension
  // records naming their base complete a row, with the size of the data
  // piece at VCN 0; an extension record never gives a row of its own, not
  // even one holding all three attributes.
  using namespace test;
  constexpr int64_t kMft = 4 * 4096;
  VolumeImage image(1 << 20);
  image.Put(0, MakeBootSector({}));
  auto put = [&](FileRecordSpec spec) {
    const Bytes record = MakeFileRecord(spec);
    image.Put(kMft + spec.recordNumber * 1024, record);
  };
  // Record 0 maps 64 records at cluster 4.
  put({.flags = 1,
       .recordNumber = 0,
       .attributes = {
           StandardInformation(0, 0), FileName(u"$MFT", 3),
           NonResidentAttribute(kData, EncodeRuns({{16, 4, false}}), 0, 15, 16 * 4096)}});
  auto base = [&](uint32_t n, std::u16string_view name, std::vector<AttributeListEntry> list) {
    std::vector<Bytes> attributes = {StandardInformation(0, 0)};
    if (!name.empty()) attributes.push_back(FileName(name, 1));
    attributes.push_back(ResidentAttribute(kAttributeList, AttributeListValue(list)));
    put({.recordNumber = n, .attributes = attributes});
  };
  auto extension = [&](uint32_t n, uint64_t of, std::vector<Bytes> attributes, uint16_t flags = 0) {
    put({.flags = flags, .recordNumber = n, .attributes = attributes, .baseRecord = of});
  };
  auto piece = [](int64_t firstVcn, int64_t realSize) {
    return NonResidentAttribute(kData, EncodeRuns({{10, 100, false}}), firstVcn, firstVcn + 9,
                                realSize);
  };
  auto dataIn = [](uint64_t record, uint64_t vcn = 0) {
    return AttributeListEntry{kData, vcn, record, {}};
  };

  base(20, u"spread.bin", {dataIn(21)});
  extension(21, 20, {StandardInformation(0, 0), FileName(u"ext.bin", 1), piece(0, 40000)});
  base(22, u"two-pieces.bin", {dataIn(23, 10), dataIn(24, 0)});
  extension(23, 22, {piece(10, 0)});
  extension(24, 22, {piece(0, 81920)});
  // Its DOS name comes first: the list names both names by their attribute ids.
  Bytes longName = FileName(u"far.bin", 1);
  PutLE(longName, 14, 7, 2);
  base(25, u"", {{kFileName, 0, 26, {}, 0}, {kFileName, 0, 26, {}, 7}, dataIn(26)});
  extension(26, 25, {FileName(u"FAR~1.BIN", 2), longName, piece(0, 5000)});
  base(27, u"other-base.bin", {dataIn(28)});
  extension(28, 40, {piece(0, 1)});
  base(29, u"in-use-extension.bin", {dataIn(30)});
  extension(30, 29, {piece(0, 1)}, 1);
  base(31, u"itself.bin", {dataIn(31)});
  base(32, u"beyond-the-mft.bin", {dataIn(5000)});
  base(33, u"torn.bin", {dataIn(34)});
  extension(34, 33, {piece(0, 1)});
  image.Data()[kMft + 34 * 1024 + 510] ^= 0xFF;  // a sector end that fails the fixup
  put({.recordNumber = 35, .attributes = {StandardInformation(0, 0), FileName(u"no-list.bin", 1)}});

  const TempFile file = image.WriteTempFile();
  const Scanned s = Scan(file.Path());
  ExpectWalkedToTheEnd(s);
  const struct {
    uint64_t record;
    const char* name;
    int64_t bytes;
  } expected[] = {{20, "spread.bin", 40000}, {22, "two-pieces.bin", 81920}, {25, "far.bin", 5000}};
  ASSERT_EQ(s.window.rows.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(s.window.rows[i].record, expected[i].record);
    EXPECT_EQ(Utf8(s.window.rows[i].name), expected[i].name);
    EXPECT_EQ(s.window.rows[i].bytes, expected[i].bytes);
    EXPECT_EQ(Utf8(s.window.rows[i].caption), "0x" + HexText(kMft + expected[i].record * 1024, 2));
  }
}

TEST(ScanWalk, RecordsInUseWhoseAttributeHeaderTheUpdateSequenceCovers) {
  // taker.bin (in use) holds the clusters victim.bin (deleted) had, in a
  // $DATA that follows a small resident stream beginning at byte 504. That
  // stream's length field ends on the last two bytes of the first 512-byte
  // stride: on the volume they hold the update sequence number, so only the
  // repaired record says where the next attribute begins.
  using namespace test;
  constexpr int64_t kMft = 4 * 4096;
  VolumeImage image(1 << 20);
  image.Put(0, MakeBootSector({}));
  image.Put(kMft, MakeFileRecord({.flags = 1,
                                  .recordNumber = 0,
                                  .attributes = {NonResidentAttribute(
                                      kData, EncodeRuns({{16, 4, false}}), 0, 15, 64 * 1024)}}));
  image.Put(
      kMft + 5 * 1024,
      MakeFileRecord(
          {.flags = 3, .recordNumber = 5, .attributes = {FileName(u".", 3, 5)}, .sequence = 5}));
  const Bytes runs = EncodeRuns({{2, 100, false}});
  image.Put(kMft + 20 * 1024,
            MakeFileRecord({.recordNumber = 20,
                            .attributes = {StandardInformation(10, 10), FileName(u"victim.bin", 1),
                                           NonResidentAttribute(kData, runs, 0, 1, 8192)}}));
  const Bytes info = StandardInformation(20, 20);
  const Bytes name = FileName(u"taker.bin", 1);
  const size_t before = 56 + info.size() + name.size();
  const Bytes padding = ResidentAttribute(0x100, Bytes(504 - before - 24, 0));
  const Bytes stream = ResidentAttribute(kData, Bytes(8, 1), u"s");
  const Bytes taker = MakeFileRecord(
      {.flags = 1,
       .recordNumber = 21,
       .attributes = {info, name, padding, stream, NonResidentAttribute(kData, runs, 0, 1, 8192)}});
  ASSERT_EQ(taker[504], kData);
  ASSERT_EQ(taker[510], 0x42) << "the length's high bytes under the update sequence";
  image.Put(kMft + 21 * 1024, taker);
  const TempFile file = image.WriteTempFile();
  const Scanned s = Scan(file.Path());
  ExpectWalkedToTheEnd(s);
  ASSERT_EQ(s.window.rows.size(), 1u);
  EXPECT_EQ(StateOf(s.window.rows[0]), RowState::Overwritten);
  EXPECT_EQ(Utf8(s.window.rows[0].nowIn), "taker.bin");
}

TEST(ScanWalk, ManyRecordsSharingOneHugeAttributeList) {
  // 400 deleted records without $DATA each carry a non-resident attribute
  // list of 1 MiB (32768 entries naming records that hold nothing). The walk
  // reads the start of the list once, and a bounded number of extension
  // records per record: its work grows with the MFT, not with the lists.
  using namespace test;
  constexpr int64_t kMft = 4 * 4096;
  constexpr uint32_t kRecords = 512;
  constexpr int64_t kListCluster = 200;
  constexpr int64_t kListBytes = 1 << 20;
  VolumeImage image(512 * 4096 + kListBytes);
  image.Put(0, MakeBootSector({}));
  image.Put(kMft, MakeFileRecord({.flags = 1,
                                  .recordNumber = 0,
                                  .attributes = {StandardInformation(0, 0), FileName(u"$MFT", 3),
                                                 NonResidentAttribute(
                                                     kData, EncodeRuns({{kRecords / 4, 4, false}}),
                                                     0, kRecords / 4 - 1, kRecords * 1024)}}));
  std::vector<AttributeListEntry> entries;
  for (uint32_t i = 0; i < kListBytes / 32; ++i) entries.push_back({kData, 0, 420 + i % 90, {}, 0});
  const Bytes list = AttributeListValue(entries);
  ASSERT_EQ(list.size(), size_t{kListBytes});
  image.Put(kListCluster * 4096, list);
  for (uint32_t n = 16; n < 416; ++n) {
    image.Put(
        kMft + n * 1024,
        MakeFileRecord({.recordNumber = n,
                        .attributes = {StandardInformation(0, 0), FileName(u"list.bin", 1),
                                       NonResidentAttribute(
                                           kAttributeList,
                                           EncodeRuns({{kListBytes / 4096, kListCluster, false}}),
                                           0, kListBytes / 4096 - 1, kListBytes)}}));
  }
  const TempFile file = image.WriteTempFile();
  const auto before = ReadIoCounters();
  if (!before) GTEST_SKIP() << "this kernel keeps no /proc/self/io";
  const Scanned s = Scan(file.Path());
  const auto after = ReadIoCounters();
  ExpectWalkedToTheEnd(s);
  EXPECT_TRUE(s.window.rows.empty());
  // Once per record the lists alone would be 400 MiB.
  EXPECT_LT(after->readBytes - before->readBytes, uint64_t{40} << 20);
}

TEST(ScanWalk, AnEndBeforeTheWalkSaysWhy) {
  const fs::path notNtfs = CopyOf("names", "why-notntfs");
  Patch(notNtfs, 3, "ntfs", 4);
  const fs::path noRecordZero = CopyOf("names", "why-record0");
  const int64_t mft = [&] {
    VolumeFile volume(noRecordZero.string());
    return MftOffsetOf(ReadBootSector(volume.Handle()));
  }();
  Patch(noRecordZero, mft, "\0\0\0\0", 4);
  const fs::path sparse = CopyOf("names", "why-sparse");
  PatchMftData(sparse, attribute_field::kAttributeFlags, uint16_t{0x8000});

  const QString noSuchFile = QString::fromLocal8Bit(std::strerror(ENOENT));
  const struct {
    const char* what;
    std::string path;
    ScanOutcome outcome;
    QString message;
  } cases[] = {
      {"missing", Scratch("why-absent").string() + ".none", ScanOutcome::CannotOpen,
       QStringLiteral("无法打开该磁盘：") + noSuchFile},
      {"empty path", "", ScanOutcome::CannotOpen, QStringLiteral("无法打开该磁盘：") + noSuchFile},
      {"not NTFS", notNtfs.string(), ScanOutcome::NotNtfs,
       QStringLiteral("该卷不是 NTFS 文件系统。")},
      {"record 0 without its signature", noRecordZero.string(), ScanOutcome::MftUnreadable,
       QStringLiteral("无法读取该卷的 MFT：0 号记录已损坏")},
      {"sparse MFT", sparse.string(), ScanOutcome::MftUnreadable,
       QStringLiteral("无法读取该卷的 MFT：MFT 的数据已压缩、加密或为稀疏文件（标志 0x8000）")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scanned s = Scan(c.path);
    ASSERT_EQ(s.result.outcome, c.outcome);
    const QString message = ScanEndMessage(s.result);
    EXPECT_EQ(message, c.message);
    // The front end ends it as a finished scan ends, with that message.
    EndScan(s.window, s.result);
    EXPECT_EQ(s.window.messages, std::vector<QString>{message});
    EXPECT_EQ(s.window.scanCaption, QStringLiteral("磁盘扫描"));
    for (auto b : {ScanButton::Recover, ScanButton::Btn1, ScanButton::Btn2})
      EXPECT_TRUE(s.window.buttons.at(b));
  }
}

}  // namespace
}  // namespace tovrin

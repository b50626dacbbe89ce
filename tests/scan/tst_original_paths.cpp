// Where a file was: parent chains on a crafted volume, through directories in
// use and deleted ones, and every way a chain can break.

#include <gtest/gtest.h>

#include "scan/OriginalPaths.h"
#include "tests/support/HeapBytes.h"
#include "tests/support/IoCounters.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::Bytes;
constexpr int64_t kMft = 4 * 4096;
constexpr TDISK_INFORMATION kGeometry{1024, 4096, 512, 8};

uint64_t Ref(uint64_t record, uint16_t sequence) { return record | (uint64_t{sequence} << 48); }

struct Entry {
  uint32_t record;
  uint16_t flags;  // 1 file in use, 2 deleted directory, 3 directory in use
  uint16_t sequence;
  std::u16string name;
  uint64_t parent;
};

class OriginalPathsTest : public testing::Test {
 protected:
  void SetUp() override {
    test::VolumeImage image(1 << 20);
    image.Put(0, test::MakeBootSector({}));
    image.Put(kMft, test::MakeFileRecord(
                        {.flags = 1,
                         .recordNumber = 0,
                         .attributes = {test::NonResidentAttribute(
                             kData, test::EncodeRuns({{16, 4, false}}), 0, 15, 64 * 1024)}}));
    const Entry entries[] = {
        {5, 3, 5, u".", Ref(5, 5)},
        {30, 3, 2, u"Documents", Ref(5, 5)},
        {31, 2, 3, u"2024", Ref(30, 2)},   // deleted: its number bumped
        {32, 2, 4, u"reused", Ref(5, 5)},  // deleted, reused and deleted again
        {33, 1, 1, u"notadir.txt", Ref(5, 5)},
        {34, 3, 3, u"in-use-again", Ref(5, 5)},
        {35, 3, 1, u"A", Ref(36, 1)},  // a loop
        {36, 3, 1, u"B", Ref(35, 1)},
        {37, 3, 1, u"sub", Ref(32, 2)},  // below a broken link
        {40, 3, 1, u"文档", Ref(5, 5)},
        {41, 0, 2, u"报告.docx", Ref(31, 2)},
        {42, 2, 2, u"no-name", Ref(5, 5)},
    };
    for (const Entry& e : entries) {
      std::vector<Bytes> attributes = {test::StandardInformation(0, 0)};
      if (e.record != 42) attributes.push_back(test::FileName(e.name, 1, e.parent));
      image.Put(kMft + e.record * 1024, test::MakeFileRecord({.flags = e.flags,
                                                              .recordNumber = e.record,
                                                              .attributes = attributes,
                                                              .sequence = e.sequence}));
    }
    file_ = image.WriteTempFile();
    volume_ = std::make_unique<VolumeFile>(file_.Path());
    MftLoadError error = MftLoadError::None;
    ASSERT_TRUE(layout_.Load(volume_->Handle(), kGeometry, kMft, 256, &error))
        << MftLoadErrorText(error);
  }

  test::TempFile file_;
  std::unique_ptr<VolumeFile> volume_;
  MftLayout layout_;
};

TEST_F(OriginalPathsTest, FoldersUpToTheRootOrTheBreak) {
  OriginalPaths paths(volume_->Handle(), layout_, 64);
  const struct {
    const char* what;
    uint64_t reference;
    const char* folder;
  } cases[] = {
      {"the root", Ref(5, 5), ""},
      {"a directory in use", Ref(30, 2), "Documents"},
      {"a deleted directory, its number bumped since", Ref(31, 2), "Documents/2024"},
      {"a deleted directory, its number as named", Ref(31, 3), "Documents/2024"},
      {"a deleted directory reused since", Ref(32, 2), "$OrphanFiles"},
      {"a file, not a directory", Ref(33, 1), "$OrphanFiles"},
      {"a directory in use must match exactly", Ref(34, 2), "$OrphanFiles"},
      {"a loop: what is known of it", Ref(35, 1), "$OrphanFiles/B/A"},
      {"below a broken link: what is known", Ref(37, 1), "$OrphanFiles/sub"},
      {"a directory without a name", Ref(42, 2), "$OrphanFiles"},
      {"past the MFT", Ref(200, 1), "$OrphanFiles"},
      {"record 0 is no directory", 0, "$OrphanFiles"},
      {"Chinese names", Ref(40, 1), "文档"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(paths.Folder(c.reference).toStdString(), c.folder);
  }
}

TEST_F(OriginalPathsTest, PathsOfFiles) {
  OriginalPaths paths(volume_->Handle(), layout_, 64);
  EXPECT_EQ(paths.PathOf(41).toStdString(), "Documents/2024/报告.docx");
  EXPECT_EQ(paths.PathOf(33).toStdString(), "notadir.txt");
  EXPECT_EQ(paths.PathOf(42).toStdString(), "");  // no file name
  EXPECT_EQ(paths.PathOf(50).toStdString(), "");  // nothing there
}

TEST_F(OriginalPathsTest, EachDirectoryIsReadOnce) {
  OriginalPaths paths(volume_->Handle(), layout_, 64);
  EXPECT_EQ(paths.Folder(Ref(31, 2)).toStdString(), "Documents/2024");
  // Reading the counters reads too: what two readings in a row cost is the zero.
  const auto first = test::ReadIoCounters();
  if (!first) GTEST_SKIP() << "this kernel keeps no /proc/self/io";
  const auto before = test::ReadIoCounters();
  // Again, and the folder above it.
  EXPECT_EQ(paths.Folder(Ref(31, 2)).toStdString(), "Documents/2024");
  EXPECT_EQ(paths.Folder(Ref(30, 2)).toStdString(), "Documents");
  const auto after = test::ReadIoCounters();
  EXPECT_EQ(after->readCalls - before->readCalls, before->readCalls - first->readCalls);
}

TEST(OriginalPathsDepth, AChainAsDeepAsAllowedIsHeldOnceAndCutAtTheLongestPath) {
  // 4096 folders, each named by 255 characters, nested one in the next,
  // and a file in the deepest: each folder is held as its name and the one
  // above it, not as its whole path (4096 paths of up to a million
  // characters were 4 GB); a path longer than NTFS allows keeps its first
  // folders and ends in the mark where the next would not fit.
  constexpr uint32_t kFirst = 16, kDepth = 4096, kRecords = kFirst + kDepth + 1;
  constexpr uint32_t kMftClusters = kRecords / 4 + 1;
  test::VolumeImage image((4 + kMftClusters) * 4096);
  image.Put(0, test::MakeBootSector({.totalSectors = (4 + kMftClusters) * 8}));
  image.Put(kMft, test::MakeFileRecord({.flags = 1,
                                        .recordNumber = 0,
                                        .attributes = {test::NonResidentAttribute(
                                            kData, test::EncodeRuns({{kMftClusters, 4, false}}), 0,
                                            kMftClusters - 1, kMftClusters * 4096)}}));
  auto nameOf = [](uint32_t level) {
    std::u16string name = u"0000-";
    for (int i = 3, n = static_cast<int>(level); i >= 0; --i, n /= 10)
      name[static_cast<size_t>(i)] = static_cast<char16_t>(u'0' + n % 10);
    return name + std::u16string(255 - name.size(), u'd');
  };
  for (uint32_t level = 0; level < kDepth; ++level) {
    const uint32_t record = kFirst + level;
    image.Put(kMft + int64_t{record} * 1024,
              test::MakeFileRecord(
                  {.flags = 3,
                   .recordNumber = record,
                   .attributes = {test::StandardInformation(0, 0),
                                  test::FileName(nameOf(level), 1,
                                                 level == 0 ? Ref(5, 5) : Ref(record - 1, 1))}}));
  }
  constexpr uint32_t kFile = kFirst + kDepth;
  image.Put(
      kMft + int64_t{kFile} * 1024,
      test::MakeFileRecord({.recordNumber = kFile,
                            .attributes = {test::StandardInformation(0, 0),
                                           test::FileName(u"deepest.txt", 1, Ref(kFile - 1, 1))}}));
  const test::TempFile file = image.WriteTempFile();
  VolumeFile volume(file.Path());
  MftLayout layout;
  ASSERT_TRUE(layout.Load(volume.Handle(), kGeometry, kMft, 4 + kMftClusters, nullptr));

  const uint64_t before = test::HeapBytesInUse();
  OriginalPaths paths(volume.Handle(), layout, kRecords);
  const QString deepest = paths.Folder(Ref(kFile - 1, 1));
  const QString file100 = paths.Folder(Ref(kFirst + 99, 1));
  const QString filePath = paths.PathOf(kFile);
  const uint64_t held = test::HeapBytesInUse() - before;
  EXPECT_LT(held, uint64_t{16} << 20) << "bytes held for 4096 folders of 255 characters";

  // 100 folders fit whole; the deepest keeps as many as fit with the mark.
  QString hundred;
  for (uint32_t level = 0; level < 100; ++level)
    hundred = OriginalPaths::Join(hundred, QString::fromStdU16String(nameOf(level)));
  EXPECT_EQ(file100, hundred);
  const qsizetype kept = (OriginalPaths::kMaxFolderUnits - 2) / 256;
  QString expected;
  for (uint32_t level = 0; level < kept; ++level)
    expected = OriginalPaths::Join(expected, QString::fromStdU16String(nameOf(level)));
  EXPECT_EQ(deepest, OriginalPaths::Join(expected, OriginalPaths::CutMark()));
  EXPECT_LE(deepest.size(), OriginalPaths::kMaxFolderUnits);
  EXPECT_EQ(filePath, OriginalPaths::Join(deepest, QStringLiteral("deepest.txt")));
  EXPECT_LE(filePath.size(), OriginalPaths::kMaxPathUnits);
  // A folder below the cut has the same path as the deepest.
  EXPECT_EQ(paths.Folder(Ref(kFirst + 200, 1)), deepest);
}

}  // namespace
}  // namespace tovrin

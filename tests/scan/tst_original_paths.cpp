// Where a file was: parent chains on a crafted volume, through directories in
// use and deleted ones, and every way a chain can break.

#include <gtest/gtest.h>

#include "scan/OriginalPaths.h"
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

}  // namespace
}  // namespace tovrin

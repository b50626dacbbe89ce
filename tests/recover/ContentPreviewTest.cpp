// The preview's read into memory: the same bytes a restore writes, cut where
// the limits say, and the bytes whose clusters files in use hold now.

#include "recover/ContentPreview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ntfs/uNTFS.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

// Returns the first deleted row with the name, skipping rows in use that share it; null when there
// is none.
const test::TruthRow* Find(const std::vector<test::TruthRow>& rows, const std::string& name) {
  for (const test::TruthRow& row : rows)
    if (row.name == name && row.state == "deleted") return &row;
  return nullptr;
}

// Each marks entry covers one cluster from 100 on. The result lists held clusters as half-open
// [first, end) stretches in ascending order.
TEST(ClustersInUse, FindsTheMarkedStretchesInOrder) {
  const struct {
    const char* what;
    std::vector<int> marks;  // one per cluster from cluster 100 on
    std::vector<ContentRange> held;
  } cases[] = {
      {"none", {0, 0, 0, 0, 0}, {}},
      {"all", {1, 1, 1, 1, 1}, {{100, 105}}},
      {"one at each end", {1, 0, 0, 0, 1}, {{100, 101}, {104, 105}}},
      {"a run across the halves", {0, 1, 1, 1, 0, 0, 0}, {{101, 104}}},
      {"every other", {1, 0, 1, 0, 1, 0}, {{100, 101}, {102, 103}, {104, 105}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    const auto inUse = [&](uint64_t first, uint64_t n) {
      ++calls;
      uint64_t used = 0;
      // at() throws for clusters outside the given marks, so any query out of range fails the
      // case.
      for (uint64_t i = first; i < first + n; ++i) used += c.marks.at(i - 100);
      return used;
    };
    EXPECT_EQ(ClustersInUse(100, c.marks.size(), inUse), c.held);
    // Caps the queries at twice the cluster count, so that the whole bitmap is never asked about
    // one cluster at a time twice over.
    EXPECT_LE(calls, static_cast<int>(2 * c.marks.size()));
  }
}

class PreviewOfFixture : public ::testing::Test {
 protected:
  // Loads the fixture image, its truth table and its geometry; a missing image skips the test.
  void Open(const std::string& fixture) {
    image_ = test::FixtureImage(fixture);
    if (image_.empty()) GTEST_SKIP() << "fixture volume " << fixture << " is missing";
    truth_ = test::ReadTruthTable(test::FixtureTruthPath(fixture));
    geometry_ = *test::GeometryOf(image_);
  }
  // What a restore writes for the row.
  std::vector<uint8_t> Restored(const test::TruthRow& row) {
    // Each restore writes into a fresh temp directory and reads the file back, giving the bytes a
    // preview must match.
    test::TempDir dir;
    RecoverySource source(image_, geometry_);
    EXPECT_TRUE(source.Recover(*ParseLocationText(row.location), dir / "out").written());
    return test::ReadWholeFile(dir / "out");
  }

  std::string image_;
  std::vector<test::TruthRow> truth_;
  TDISK_INFORMATION geometry_{};
};

// A preview first reads head bytes, then asks the callback how many bytes it wants in all, capped
// by most. For example, wanting 60001 reads 60001, while most = 30000 stops at 30000 however much
// is wanted.
TEST_F(PreviewOfFixture, ReadsWhatARestoreWritesUpToTheLimitTheHeadAsksFor) {
  Open("fragments");
  const test::TruthRow* row = Find(truth_, "fragmented.bin");
  ASSERT_NE(row, nullptr);
  const std::vector<uint8_t> whole = Restored(*row);
  ASSERT_EQ(whole.size(), 103304u);

  const struct {
    const char* what;
    uint64_t head, most, wanted;
    size_t expected;
  } cases[] = {
      {"the head alone", 4096, 1 << 20, 0, 4096},
      {"a head that ends inside a cluster", 5000, 1 << 20, 0, 5000},
      // Past the head across the file's fragments: nothing shifts where the head was cut.
      {"more after a head cut inside a piece", 5000, 1 << 20, 60001, 60001},
      {"all of it", 4096, 1 << 20, 1 << 20, 103304},
      {"no more than the most", 4096, 30000, 1 << 20, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecoverySource source(image_, geometry_);
    // The callback must see exactly the head bytes and the file's full length; its return value is
    // the total it wants.
    PreviewLimits limits{c.head, c.most, [&](std::span<const uint8_t> head, uint64_t length) {
                           EXPECT_EQ(head.size(), c.head);
                           EXPECT_EQ(length, whole.size());
                           return c.wanted;
                         }};
    const ContentPreview preview =
        ReadContentPreview(source, *ParseLocationText(row->location), limits);
    ASSERT_TRUE(preview.result.written());
    EXPECT_EQ(preview.length, whole.size());
    ASSERT_EQ(preview.bytes.size(), c.expected);
    // Whatever is read is a prefix of the restored file, wherever the head was cut.
    EXPECT_TRUE(std::equal(preview.bytes.begin(), preview.bytes.end(), whole.begin()));
    EXPECT_TRUE(preview.heldByOthers.empty());
  }
}

TEST_F(PreviewOfFixture, CompressedAndResidentContentReadsAsRestored) {
  Open("shapes");
  for (const test::TruthRow& row : truth_) {
    // The callback asks for the whole length, and files over 300000 bytes are skipped, which keeps
    // each one under the 1 MiB most, so the preview must equal the whole restore.
    if (row.state != "deleted" || row.size <= 0 || row.size > 300000) continue;
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> whole = Restored(row);
    RecoverySource source(image_, geometry_);
    const ContentPreview preview = ReadContentPreview(
        source, *ParseLocationText(row.location),
        {4096, 1 << 20, [](std::span<const uint8_t>, uint64_t length) { return length; }});
    ASSERT_TRUE(preview.result.written());
    EXPECT_EQ(preview.bytes, whole);
  }
}

TEST_F(PreviewOfFixture, MarksTheBytesFilesInUseHoldNow) {
  Open("reuse");
  const size_t cluster = geometry_.BytesPerCluster;
  const struct {
    const char* name;
    uint64_t heldBytes;  // files in use hold them; a later deleted file's are not marked
  } cases[] = {
      {"reused-by-live.bin", 3 * cluster},
      {"partly-reused.bin", 2 * cluster},
      // Two files took it: the one in use holds half, the bitmap says nothing of
      // the deleted one.
      {"two-takers.bin", 2 * cluster},
      {"reused-by-deleted.bin", 0},
      {"later-deleted.bin", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TruthRow* row = Find(truth_, c.name);
    ASSERT_NE(row, nullptr);
    RecoverySource source(image_, geometry_);
    const ContentPreview preview =
        ReadContentPreview(source, *ParseLocationText(row->location), {1 << 20, 1 << 20, {}});
    ASSERT_TRUE(preview.result.written());
    EXPECT_TRUE(preview.bitmapRead);
    EXPECT_EQ(preview.bytes.size(), static_cast<size_t>(row->size));
    uint64_t held = 0;
    // Held stretches start on cluster boundaries and end no later than the preview's bytes.
    for (const ContentRange& r : preview.heldByOthers) {
      EXPECT_EQ(r.first % cluster, 0u);
      EXPECT_LE(r.end, preview.bytes.size());
      held += r.end - r.first;
    }
    // A held last cluster can reach past the file's end, so the expected total is capped at the
    // bytes read.
    EXPECT_EQ(held, std::min<uint64_t>(c.heldBytes, preview.bytes.size()));
  }
}

TEST_F(PreviewOfFixture, CancelledReadEndsEarlyAndARecordInUseIsRefused) {
  Open("fragments");
  const test::TruthRow* row = Find(truth_, "fragmented.bin");
  ASSERT_NE(row, nullptr);
  // The flag is set before the call, so the read stops early, having read at most 64 KiB.
  std::atomic<bool> cancelled{true};
  RecoverySource source(image_, geometry_);
  const ContentPreview stopped = ReadContentPreview(source, *ParseLocationText(row->location),
                                                    {4096, 1 << 20, {}}, &cancelled);
  EXPECT_LE(stopped.bytes.size(), 65536u);

  // A record in use is no deleted file: nothing is read, as a restore refuses it.
  for (const test::TruthRow& live : truth_) {
    if (live.state != "in use") continue;
    const ContentPreview refused =
        ReadContentPreview(source, *ParseLocationText(live.location), {4096, 4096, {}});
    EXPECT_EQ(refused.result.status, RecoverStatus::NotDeleted);
    EXPECT_TRUE(refused.bytes.empty());
    break;
  }
}

}  // namespace
}  // namespace tovrin

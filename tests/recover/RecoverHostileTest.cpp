// Records that claim more than a file can be: attribute lists naming one
// piece many times, and a recovery on a volume whose MFT lies in many pieces.
// The work done is counted in reads, not timed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ntfs/uNTFS.h"
#include "recover/uRecoverThread.h"
#include "tests/support/IoCounters.h"
#include "tests/support/NtfsBuilder.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using namespace test;

constexpr TDISK_INFORMATION kGeometry{1024, 4096, 512, 8};
// Byte offset of the MFT: cluster 4 at 4096 bytes a cluster, 16384.
constexpr int64_t kMft = 4 * 4096;

// Byte i is seed + 13·i, wrapped to a byte, so seed 7 gives 7, 20, 33; different seeds let one
// file's content be told from another's.
Bytes Content(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
  return out;
}

// Record 0 maps 64 clusters of MFT at cluster 4: records 0 to 255.
void PutMft(VolumeImage& image) {
  image.Put(0, MakeBootSector({}));
  // Record 0 maps one run of 64 clusters from cluster 4, VCNs 0 to 63 and 262144 bytes: 256
  // records of 1024 bytes, laid out contiguously from kMft.
  image.Put(kMft,
            MakeFileRecord({.flags = 1,
                            .recordNumber = 0,
                            .attributes = {StandardInformation(0, 0), FileName(u"$MFT", 3),
                                           NonResidentAttribute(kData, EncodeRuns({{64, 4, false}}),
                                                                0, 63, 64 * 4096)}}));
}

void PutRecord(VolumeImage& image, const FileRecordSpec& spec) {
  // Places a record where that contiguous map puts it, so record 64 lands at 16384 + 64·1024 =
  // 81920; this holds only for record numbers below 256.
  image.Put(kMft + spec.recordNumber * 1024, MakeFileRecord(spec));
}

TEST(RecoverHostile, AttributeListNamingOnePieceManyTimes) {
  // A resident value listed a dozen times, and a non-resident piece listed
  // twice: each is taken once, and the file restores whole.
  VolumeImage image(512 * 4096);
  PutMft(image);
  const Bytes value = Content(300, 1);
  // The attribute list's third field is a record number, and here it is always 64, the base record
  // itself: the data entry repeats twelve times over the same resident value.
  std::vector<AttributeListEntry> again = {{kStandardInformation, 0, 64, {}, 0}};
  for (int i = 0; i < 12; ++i) again.push_back({kData, 0, 64, {}, 0});
  PutRecord(image, {.recordNumber = 64,
                    .attributes = {StandardInformation(1, 2), FileName(u"again.txt", 1),
                                   ResidentAttribute(kAttributeList, AttributeListValue(again)),
                                   ResidentAttribute(kData, value)}});
  const Bytes stored = Content(8192, 7);
  // The non-resident piece's clusters start at cluster 300, outside the MFT's clusters 4 to 67.
  image.Put(300 * 4096, stored);
  // Record 65 holds no data attribute itself; its list names record 66 for it twice.
  PutRecord(image, {.recordNumber = 65,
                    .attributes = {
                        StandardInformation(1, 2), FileName(u"twice.bin", 1),
                        ResidentAttribute(kAttributeList, AttributeListValue({
                                                              {kStandardInformation, 0, 65, {}, 0},
                                                              {kData, 0, 66, {}, 0},
                                                              {kData, 0, 66, {}, 0},
                                                          }))}});
  // The extension maps 2 clusters from 300 for VCNs 0 and 1, but its real size is 8000, so the
  // expected content is the first 8000 of the 8192 stored bytes.
  PutRecord(image,
            {.recordNumber = 66,
             .attributes = {NonResidentAttribute(kData, EncodeRuns({{2, 300, false}}), 0, 1, 8000)},
             .baseRecord = 65});
  const TempFile file = image.WriteTempFile();
  TempDir dir;
  const struct {
    uint64_t record;
    Bytes content;
  } cases[] = {{64, value}, {65, Bytes(stored.begin(), stored.begin() + 8000)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string target = dir / std::to_string(c.record);
    const RecoverResult result =
        RecoverFile(file.Path(), LocationText(kMft + c.record * 1024), kGeometry, target);
    // whole() demands neither zero-filled nor missing bytes; an ASSERT here also stops the
    // remaining cases.
    ASSERT_TRUE(result.whole()) << RecoverStatusText(result.status) << " " << result.detail;
    EXPECT_EQ(ReadWholeFile(target), c.content);
  }
}

// The recovery's window: every row checked, recorded names.
class AllRowsWindow : public RecoverWindow {
 public:
  // Row count follows the number of captions; every row reports checked and is named f0.bin,
  // f1.bin and so on.
  std::vector<QString> captions;
  std::string directory;
  std::vector<RecoverResult> results;

  int RowCount() override { return static_cast<int>(captions.size()); }
  bool IsChecked(int) override { return true; }
  QString Caption(int i) override { return captions[i]; }
  QString SubItem0(int i) override { return QStringLiteral("f%1.bin").arg(i); }
  bool IsRb1Checked() override { return true; }
  std::string TargetDirectory() override { return directory; }
  void SetProgressMax(int) override {}
  void SetProgressMin(int) override {}
  void SetProgressPosition(int) override {}
  int ProgressPosition() override { return 0; }
  void SetButtonEnabled(RecoverButton, bool) override {}
  void SetRecoverCaption(const QString&) override {}
  void ShowMessage(const QString&) override {}
  // Only the per-row results are kept; progress, buttons and messages are accepted and dropped.
  void RowFinished(const CheckedRow&, const std::string&, const RecoverResult& r) override {
    results.push_back(r);
  }
};

TEST(RecoverHostile, MftInManyPiecesIsMappedOncePerRecovery) {
  // Record 0's attribute list sends the MFT past its first 64 clusters on in
  // 200 one-cluster pieces, each in an extension record of its own; twenty
  // deleted files keep their data in extension records, so restoring each
  // needs the MFT's map.
  constexpr int kPieces = 200;
  constexpr int kFiles = 20;
  VolumeImage image(512 * 4096);
  image.Put(0, MakeBootSector({}));
  // The first entry keeps VCN 0 in record 0 itself; each piece i then names VCN 64 + i in
  // extension record 16 + i.
  std::vector<AttributeListEntry> pieces = {{kData, 0, 0, {}, 0}};
  for (int i = 0; i < kPieces; ++i) {
    const uint64_t vcn = 64 + i;
    pieces.push_back({kData, vcn, static_cast<uint64_t>(16 + i), {}, 0});
    // Extension records 16 to 215 each map one cluster, 68 + i, for just their own VCN.
    PutRecord(image, {.flags = 1,
                      .recordNumber = static_cast<uint32_t>(16 + i),
                      .attributes = {NonResidentAttribute(
                          kData, EncodeRuns({{1, static_cast<int64_t>(68 + i), false}}),
                          static_cast<int64_t>(vcn), static_cast<int64_t>(vcn), 0)},
                      .baseRecord = 0});
  }
  const Bytes list = AttributeListValue(pieces);
  // The list value lives at cluster 400 and is reached through record 0's non-resident list
  // attribute, which maps 2 clusters there.
  image.Put(400 * 4096, list);
  // The data size of (64 + 200)·4096 runs past the 64 clusters this record's runs map; the other
  // 200 clusters come only through the list.
  image.Put(kMft,
            MakeFileRecord(
                {.flags = 1,
                 .recordNumber = 0,
                 .attributes = {StandardInformation(0, 0), FileName(u"$MFT", 3),
                                NonResidentAttribute(kAttributeList, EncodeRuns({{2, 400, false}}),
                                                     0, 1, static_cast<int64_t>(list.size())),
                                NonResidentAttribute(kData, EncodeRuns({{64, 4, false}}), 0, 63,
                                                     (64 + kPieces) * 4096)}}));
  AllRowsWindow window;
  for (int j = 0; j < kFiles; ++j) {
    // Files use record pairs 216/217 up to 254/255, so every record placed here still falls within
    // record 0's first 64 clusters.
    const uint32_t base = 216 + 2 * j;
    image.Put((300 + j) * 4096, Content(4096, static_cast<uint8_t>(j)));
    PutRecord(image, {.recordNumber = base,
                      .attributes = {StandardInformation(1, 2), FileName(u"f.bin", 1),
                                     ResidentAttribute(kAttributeList,
                                                       AttributeListValue({
                                                           {kStandardInformation, 0, base, {}, 0},
                                                           {kData, 0, base + 1, {}, 0},
                                                       }))}});
    // Each extension maps one cluster, 300 + j, for VCN 0, with a real size of 100 bytes of that
    // cluster's 4096.
    PutRecord(
        image,
        {.recordNumber = base + 1,
         .attributes = {NonResidentAttribute(kData, EncodeRuns({{1, 300 + j, false}}), 0, 0, 100)},
         .baseRecord = base});
    // The caption is the base record's byte offset as location text, so each row restores through
    // record 216 + 2j.
    window.captions.push_back(QString::fromStdString(LocationText(kMft + base * 1024)));
  }
  const TempFile file = image.WriteTempFile();
  TempDir dir;
  window.directory = dir.Path();

  const auto before = ReadIoCounters();
  // The counters come from the kernel's per-process I/O statistics; without them the reads cannot
  // be counted.
  if (!before) GTEST_SKIP() << "this kernel keeps no /proc/self/io";
  const RecoverSummary summary = TRecoverThread(file.Path(), kFiles, kGeometry).Execute(window);
  const auto after = ReadIoCounters();
  ASSERT_EQ(summary.written, kFiles);
  for (const RecoverResult& r : window.results) EXPECT_TRUE(r.whole());
  // Mapping the MFT takes a read per piece; once per file that would be more
  // than kFiles * kPieces reads.
  EXPECT_LT(after->readCalls - before->readCalls, uint64_t{kPieces + 20 * kFiles});
}

}  // namespace
}  // namespace tovrin

// RecoverFile on crafted records in a small image: the shapes of data
// attributes and run lists, damaged records, location texts and targets.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "recover/RecoverFile.h"
#include "tests/support/NtfsBuilder.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

using test::Bytes;
using test::HexBytes;
using test::ListDir;
using test::PutLE;
using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

constexpr TDISK_INFORMATION kGeometry{1024, 4096, 512, 8};
constexpr size_t kCluster = 4096;
constexpr size_t kVolumeClusters = 256;
constexpr uint64_t kRecordAt = 0x4000;

// Every byte of the volume differs from its neighbours and from the same
// byte of other clusters, so a cluster read from the wrong place shows.
uint8_t PatternAt(size_t offset) { return static_cast<uint8_t>((offset >> 12) * 31 + offset * 7); }

Bytes Clusters(size_t first, size_t count) {
  Bytes out;
  for (size_t i = first * kCluster; i < (first + count) * kCluster; ++i)
    out.push_back(PatternAt(i));
  return out;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Cut(Bytes bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

Bytes Record(const Bytes& data, uint16_t flags = 0) {
  std::vector<Bytes> attributes = {test::StandardInformation(1, 2), test::FileName(u"a.txt", 1)};
  if (!data.empty()) attributes.push_back(data);
  return test::MakeFileRecord({.size = 1024,
                               .bytesPerSector = 512,
                               .flags = flags,
                               .updateSequenceNumber = 0x0042,
                               .recordNumber = 64,
                               .attributes = attributes});
}

Bytes NonResident(const char* runs, int64_t realSize, uint16_t flags = 0) {
  return test::NonResidentAttribute(kData, HexBytes(runs), 0, 0, realSize, flags);
}

Bytes WithField(Bytes bytes, size_t offset, uint64_t value, size_t width) {
  PutLE(bytes, offset, value, width);
  return bytes;
}

class CraftedVolume {
 public:
  explicit CraftedVolume(const std::vector<std::pair<uint64_t, Bytes>>& records,
                         size_t bytes = kVolumeClusters * kCluster)
      : image_(bytes) {
    for (size_t i = 0; i < image_.Data().size(); ++i) image_.Data()[i] = PatternAt(i);
    for (const auto& [at, record] : records) image_.Put(at, record);
    file_ = image_.WriteTempFile();
  }
  const std::string& Path() const { return file_.Path(); }

 private:
  test::VolumeImage image_;
  test::TempFile file_;
};

struct CraftedCase {
  const char* name;
  Bytes record;
  RecoverStatus status;
  std::optional<Bytes> content = std::nullopt;
  uint64_t zeroFilled = 0;  // written as zeros though the file had content there
  uint64_t missing = 0;     // of the recorded size, not written at all
  size_t volumeBytes = kVolumeClusters * kCluster;
};

// Runs of 248 clusters that each cover the volume again (but for the
// record's clusters), alternating between starting at cluster 8 and cluster
// 7: a file "larger" than the volume from clusters it maps many times over.
Bytes RunsOverTheWholeVolume(int runs) {
  std::string hex = "11 F8 08";
  for (int i = 1; i < runs; ++i) hex += i % 2 ? " 11 FF FF" : " 11 FF 01";
  return HexBytes(hex + " 00");
}

TEST(RecoverFileCrafted, DataAttributeShapes) {
  const Bytes tenBytes = HexBytes("30 31 32 33 34 35 36 37 38 39");
  const Bytes pastEnd = WithField(test::ResidentAttribute(kData, tenBytes), 16, 100, 4);
  Bytes baad = Record(NonResident("11 01 20 00", 10));
  std::memcpy(baad.data(), "BAAD", 4);
  Bytes torn = Record(NonResident("11 01 20 00", 10));
  torn[510] ^= 0xFF;

  const std::vector<CraftedCase> cases = {
      {"resident, length 0", Record(test::ResidentAttribute(kData, {})), RecoverStatus::Written,
       Bytes{}},
      {"resident", Record(test::ResidentAttribute(kData, tenBytes)), RecoverStatus::Written,
       tenBytes},
      // The attribute is 40 bytes with its value at 24: the value is cut
      // there, and the rest of the 100 bytes it claims is missing.
      {"resident value past the attribute's end", Record(pastEnd), RecoverStatus::Written,
       Cat({tenBytes, Zeros(6)}), 0, 84},
      // No run maps the content below its size: zeros, and counted as such.
      {"run list of a single 0 byte", Record(NonResident("00", 5000)), RecoverStatus::Written,
       Zeros(5000), 5000},
      {"5000 bytes in two clusters", Record(NonResident("11 02 20 00", 5000)),
       RecoverStatus::Written, Cut(Clusters(32, 2), 5000)},
      {"sparse first run, next offset counts from 0",
       Record(NonResident("01 02 11 02 14 00", 16384)), RecoverStatus::Written,
       Cat({Zeros(8192), Clusters(20, 2)})},
      {"later run with a zero offset field is sparse",
       Record(NonResident("11 01 20 11 01 00 11 01 02 00", 12288)), RecoverStatus::Written,
       Cat({Clusters(32, 1), Zeros(4096), Clusters(34, 1)})},
      {"first run offset 0x80 is cluster 128", Record(NonResident("11 01 80 00", 4096)),
       RecoverStatus::Written, Clusters(128, 1)},
      {"later run offset 0x80 goes back 128", Record(NonResident("11 01 80 11 01 80 00", 8192)),
       RecoverStatus::Written, Cat({Clusters(128, 1), Clusters(0, 1)})},
      {"real size past the runs: zero tail", Record(NonResident("11 01 0A 00", 10000)),
       RecoverStatus::Written, Cat({Clusters(10, 1), Zeros(10000 - 4096)}), 10000 - 4096},
      {"real size past the runs but not past the initialized size",
       Record(WithField(NonResident("11 01 0A 00", 10000), 56, 4000, 8)), RecoverStatus::Written,
       Cat({Cut(Clusters(10, 1), 4000), Zeros(10000 - 4000)})},
      // 8 TiB from one damaged record on a 1 MiB volume: what the runs hold.
      {"real size beyond the volume", Record(NonResident("11 01 0A 00", int64_t{8} << 40)),
       RecoverStatus::Written, Clusters(10, 1), 0, (uint64_t{8} << 40) - 4096},
      // A first VCN past every cluster the file can have maps nothing: the
      // size beyond the volume is missing, not a gigabyte of zeros.
      {"first VCN far past the volume, real size beyond it",
       Record(WithField(NonResident("11 01 0A 00", int64_t{1} << 30), attribute_field::kFirstVcn,
                        uint64_t{1} << 20, 8)),
       RecoverStatus::Written, Bytes{}, 0, uint64_t{1} << 30},
      {"a later run on clusters an earlier one holds",
       Record(NonResident("11 02 20 11 02 01 00", 16384)), RecoverStatus::Written,
       Cat({Clusters(32, 2), Zeros(4096), Clusters(34, 1)}), 4096},
      // 147 runs of 248 clusters over a 256-cluster volume: the file holds
      // no more than the volume, and every cluster mapped again is lost.
      {"147 runs each over the whole volume",
       Record(test::NonResidentAttribute(kData, RunsOverTheWholeVolume(147), 0, 147 * 248 - 1,
                                         147 * 248 * 4096)),
       RecoverStatus::Written, Cat({Clusters(8, 248), Clusters(7, 1), Zeros(7 * 4096)}), 7 * 4096,
       147 * 248 * 4096 - kVolumeClusters * kCluster},
      {"bytes past the initialized size are zeros",
       Record(WithField(NonResident("11 02 20 00", 8192), 56, 5000, 8)), RecoverStatus::Written,
       Cat({Cut(Clusters(32, 2), 5000), Zeros(3192)})},
      {"clusters past the volume's end", Record(NonResident("21 02 00 10 00", 8192)),
       RecoverStatus::Written, Zeros(8192), 8192},
      {"run across the volume's end", Record(NonResident("11 04 FE 00", 16384)),
       RecoverStatus::Written, Cat({Clusters(254, 2), Zeros(8192)}), 8192},
      // Only the content's bytes past the image's end count, not the rest
      // of the cluster.
      {"last cluster cut short by the image's end", Record(NonResident("11 01 FF 00", 10)),
       RecoverStatus::Written, Cat({Cut(Clusters(255, 1), 5), Zeros(5)}), 5, 0, 255 * kCluster + 5},
      // One stored cluster, one past the volume, then sparse: a unit that
      // does not decode. Its content is zeros, counted once.
      {"compressed unit that does not decode, a cluster past the volume",
       Record(WithField(NonResident("11 01 FF 11 01 01 01 0E 00", 8192, 0x0001),
                        attribute_field::kCompressionUnit, 4, 1)),
       RecoverStatus::Written, Zeros(8192), 8192},
      {"encrypted", Record(NonResident("11 01 20 00", 100, 0x4000)), RecoverStatus::Unsupported},
      {"unknown compression", Record(NonResident("11 01 20 00", 100, 0x0002)),
       RecoverStatus::Unsupported},
      {"compressed without a unit size", Record(NonResident("11 01 20 00", 100, 0x0001)),
       RecoverStatus::Unsupported},
      {"run length field 9 bytes wide", Record(NonResident("09 01 00 00 00 00 00 00 00 00 00", 10)),
       RecoverStatus::BadRunList},
      {"negative real size", Record(WithField(NonResident("11 01 20 00", 10), 48, ~uint64_t{0}, 8)),
       RecoverStatus::BadRunList},
      {"in use again", Record(NonResident("11 01 20 00", 10), 1), RecoverStatus::NotDeleted},
      {"deleted directory", Record(NonResident("11 01 20 00", 10), 2), RecoverStatus::NotDeleted},
      {"no data attribute", Record({}), RecoverStatus::NoData},
      {"signature BAAD", baad, RecoverStatus::NotAFileRecord},
      {"torn sector", torn, RecoverStatus::NotAFileRecord},
  };
  for (const CraftedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CraftedVolume volume({{kRecordAt, c.record}}, c.volumeBytes);
    TempDir dir;
    const RecoverResult result = RecoverFile(volume.Path(), "0x4000", kGeometry, dir / "out");
    EXPECT_EQ(result.status, c.status) << RecoverStatusText(result.status) << " " << result.detail;
    if (c.content) {
      EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"out"});
      EXPECT_EQ(ReadWholeFile(dir / "out"), *c.content);
      EXPECT_EQ(result.bytes, c.content->size());
      EXPECT_EQ(result.zeroFilled, c.zeroFilled);
      EXPECT_EQ(result.missing, c.missing);
      EXPECT_EQ(result.whole(), c.zeroFilled == 0 && c.missing == 0);
      EXPECT_EQ(IncompleteText(result).empty(), result.whole()) << IncompleteText(result);
    } else {
      EXPECT_TRUE(ListDir(dir.Path()).empty());
    }
  }
}

TEST(RecoverFileCrafted, LocationTexts) {
  const Bytes record = Record(NonResident("11 01 20 00", 100));
  const CraftedVolume volume({{kRecordAt, record}, {0xA000, record}});
  TempDir dir;
  for (const char* bad : {"", "0x", "4000", "x4000", "0x40 00", "0xG000", "0x4000h", " 0x4000",
                          "0x10000000000000000", "0xFFFFFFFFFFFFFFFF"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(RecoverFile(volume.Path(), bad, kGeometry, dir / "out").status,
              RecoverStatus::BadLocation);
  }
  EXPECT_TRUE(ListDir(dir.Path()).empty());
  EXPECT_TRUE(RecoverFile(volume.Path(), "0xa000", kGeometry, dir / "lower").written());
  EXPECT_TRUE(RecoverFile(volume.Path(), "0xA000", kGeometry, dir / "upper").written());
  EXPECT_EQ(ReadWholeFile(dir / "lower"), Cut(Clusters(32, 1), 100));
  EXPECT_EQ(ReadWholeFile(dir / "upper"), Cut(Clusters(32, 1), 100));
}

TEST(RecoverFileCrafted, VolumeAndGeometryFailuresWriteNothing) {
  const CraftedVolume volume({{kRecordAt, Record(NonResident("11 01 20 00", 100))}});
  TempDir dir;
  EXPECT_EQ(RecoverFile(dir / "no-volume", "0x4000", kGeometry, dir / "out").status,
            RecoverStatus::VolumeNotOpened);
  for (const TDISK_INFORMATION& geometry :
       {TDISK_INFORMATION{}, TDISK_INFORMATION{1024, 0, 512, 8},
        TDISK_INFORMATION{1024, 4096, 0, 8}, TDISK_INFORMATION{4u << 20, 4096, 512, 8}}) {
    EXPECT_EQ(RecoverFile(volume.Path(), "0x4000", geometry, dir / "out").status,
              RecoverStatus::BadGeometry);
  }
  // A record offset past the volume's end reads nothing: a read that failed.
  EXPECT_EQ(RecoverFile(volume.Path(), "0x7FFFFFFFFFFFFC00", kGeometry, dir / "out").status,
            RecoverStatus::ReadFailed);
  EXPECT_TRUE(ListDir(dir.Path()).empty());
}

TEST(RecoverFileCrafted, TargetsAreNeverReplacedNorLeftHalfWritten) {
  // 32 clusters, more than the file size limit set below.
  const CraftedVolume volume({{kRecordAt, Record(NonResident("11 20 20 00", 32 * 4096))}});
  TempDir dir;
  WriteWholeFile(dir / "mine", {'m', 'i', 'n', 'e'});
  EXPECT_EQ(RecoverFile(volume.Path(), "0x4000", kGeometry, dir / "mine").status,
            RecoverStatus::TargetExists);
  EXPECT_EQ(ReadWholeFile(dir / "mine"), (Bytes{'m', 'i', 'n', 'e'}));

  const RecoverResult missing = RecoverFile(volume.Path(), "0x4000", kGeometry, dir / "no/out");
  EXPECT_EQ(missing.status, RecoverStatus::TargetFailed);
  EXPECT_NE(missing.detail.find("No such file or directory"), std::string::npos) << missing.detail;

  // A write refused half way (as on a full disk) leaves no file behind.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const RecoverResult full = RecoverFile(volume.Path(), "0x4000", kGeometry, dir / "big");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(full.status, RecoverStatus::TargetFailed) << full.detail;

  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"mine"});
}

}  // namespace
}  // namespace tovrin

// Reading real volumes: access, summary and label of the fixture volumes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ntfs/uNTFS.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::FixtureImage;

// OpenVolume must not create a missing path: stat still failing afterwards proves that nothing was
// made.
TEST(Volume, OpensReadOnlyAndNeverCreates) {
  // Removes any leftover from an earlier run, so that the path really is absent.
  const std::string missing = ::testing::TempDir() + "/tovrin-no-such-volume";
  ::unlink(missing.c_str());
  EXPECT_EQ(OpenVolume(missing), kInvalidVolume);
  struct stat info {};
  EXPECT_NE(::stat(missing.c_str(), &info), 0) << "OpenVolume created the file";
  EXPECT_EQ(OpenVolume(""), kInvalidVolume);

  VolumeFile volume(FixtureImage("names"));
  ASSERT_TRUE(volume.IsOpen());
  // O_ACCMODE isolates the access mode from the status flags; FD_CLOEXEC keeps the descriptor out
  // of any program run by exec.
  EXPECT_EQ(::fcntl(VolumeDescriptor(volume.Handle()), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(::fcntl(VolumeDescriptor(volume.Handle()), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(VolumeByteSize(volume.Handle()), 16 * 1024 * 1024);
  EXPECT_EQ(VolumeByteSize(kInvalidVolume), -1);
}

// Opening a FIFO for reading normally blocks until a writer opens it, so this test finishing at
// all shows the check happens without that wait.
TEST(Volume, RefusesWhatIsNeitherAFileNorABlockDeviceWithoutWaiting) {
  // The process id in the name keeps concurrent runs from sharing the directory.
  const std::string dir =
      ::testing::TempDir() + "/tovrin-volume-kinds-" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir + "/missing";
  // A path that goes through a regular file as if it were a directory fails with ENOTDIR.
  const std::string notADirectory = FixtureImage("names") + "/x";
  const struct {
    std::string path;
    int error;
    const char* text;
  } cases[] = {
      {fifo, kNotAVolumeKind, "not a regular file or block device"},  // used to wait for a writer
      {dir, kNotAVolumeKind, "not a regular file or block device"},
      {"/dev/null", kNotAVolumeKind, "not a regular file or block device"},
      {missing, ENOENT, "No such file or directory"},
      {notADirectory, ENOTDIR, "Not a directory"},
      {"", ENOENT, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // errno is cleared first so that a value left from an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(OpenVolume(c.path), kInvalidVolume);
    EXPECT_EQ(errno, c.error);
    // VolumeFile keeps the failure as an errno value and its text, and those texts must match the
    // system's strerror wording.
    const VolumeFile volume(c.path);
    EXPECT_FALSE(volume.IsOpen());
    EXPECT_EQ(volume.Error(), c.error);
    EXPECT_EQ(volume.ErrorText(), c.text);
  }
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());

  // What it opens reads as before: blocking, with no error kept.
  const VolumeFile image(FixtureImage("names"));
  ASSERT_TRUE(image.IsOpen());
  EXPECT_EQ(image.Error(), 0);
  // The descriptor that did open is left in blocking mode.
  EXPECT_EQ(::fcntl(VolumeDescriptor(image.Handle()), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Volume, ReadsKeepTheirPositionAndStopAtTheEnd) {
  test::VolumeImage image(4096);
  // Byte p of the image holds p/16, so the first byte read tells where a read began.
  for (size_t i = 0; i < 4096; ++i) image.Data()[i] = static_cast<uint8_t>(i / 16);
  const test::TempFile file = image.WriteTempFile();
  VolumeFile volume(file.Path());
  uint8_t buffer[32] = {};

  // Seeking to 16 reads value 1; the next read goes on from 32 and reads 2.
  SeekVolume(volume.Handle(), 16);
  EXPECT_EQ(ReadVolume(volume.Handle(), buffer, 16), 16);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(ReadVolume(volume.Handle(), buffer, 16), 16);
  EXPECT_EQ(buffer[0], 2) << "the handle keeps its position";

  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  // At 4088 only 8 of the 32 bytes exist: buffer[7] is byte 4095, whose value is 255.
  EXPECT_EQ(ReadVolumeAt(volume.Handle(), 4096 - 8, buffer, 32), 8);
  EXPECT_EQ(buffer[7], 255);
  EXPECT_EQ(buffer[8], 0xEE) << "bytes not read are left as they were";
  // Past the end a read returns 0, and a negative position returns -1.
  EXPECT_EQ(ReadVolumeAt(volume.Handle(), 1 << 20, buffer, 32), 0);
  EXPECT_EQ(ReadVolumeAt(volume.Handle(), -1, buffer, 32), -1);
  // The sequential position is still 48 after the positioned reads, so this read starts with value
  // 3.
  EXPECT_EQ(ReadVolume(volume.Handle(), buffer, 16), 16) << "ReadVolumeAt moved the position";
  EXPECT_EQ(buffer[0], 3);

  // Seeking before byte 0 leaves reads returning 0, while an invalid handle returns -1.
  SeekVolume(volume.Handle(), -512);
  EXPECT_EQ(ReadVolume(volume.Handle(), buffer, 16), 0) << "a negative position reads nothing";
  EXPECT_EQ(ReadVolume(kInvalidVolume, buffer, 16), -1);
}

TEST(Volume, ARangeReadsOnlyItsOwnBytes) {
  test::VolumeImage image(4096);
  for (size_t i = 0; i < 4096; ++i) image.Data()[i] = static_cast<uint8_t>(i / 16);
  const test::TempFile file = image.WriteTempFile();
  uint8_t buffer[32] = {};

  // The range covers image bytes 1024-1535, and its byte 0 reads value 64.
  VolumeFile range(VolumeSource{file.Path(), 1024, 512, 2});
  ASSERT_TRUE(range.IsOpen());
  EXPECT_EQ(VolumeByteSize(range.Handle()), 512);
  EXPECT_EQ(ReadVolume(range.Handle(), buffer, 16), 16) << "a fresh handle stands at its byte 0";
  EXPECT_EQ(buffer[0], 1024 / 16);
  EXPECT_EQ(ReadVolumeAt(range.Handle(), 0, buffer, 16), 16);
  EXPECT_EQ(buffer[0], 1024 / 16);
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  // 500+32 is cut at the range's 512 bytes: 12 bytes, the last one image byte 1535, whose value is
  // 95.
  EXPECT_EQ(ReadVolumeAt(range.Handle(), 500, buffer, 32), 12) << "cut at the range's end";
  EXPECT_EQ(buffer[11], (1024 + 511) / 16);
  EXPECT_EQ(buffer[12], 0xEE);
  EXPECT_EQ(ReadVolumeAt(range.Handle(), 512, buffer, 32), 0);
  // INT64_MAX plus the range's start would not fit in 64 bits; the read still just reports 0.
  EXPECT_EQ(ReadVolumeAt(range.Handle(), INT64_MAX, buffer, 32), 0);
  SeekVolume(range.Handle(), 496);
  EXPECT_EQ(ReadVolume(range.Handle(), buffer, 32), 16);
  EXPECT_EQ(ReadVolume(range.Handle(), buffer, 32), 0);
  SeekVolume(range.Handle(), -1);
  EXPECT_EQ(ReadVolume(range.Handle(), buffer, 32), 0) << "a negative position is the range's end";
  EXPECT_EQ(ReadBootSector(range.Handle())[0], 1024 / 16) << "the boot sector is the range's";

  // A length of -1 runs to the image's end, 4096-1024 = 3072. 4000+512 is cut at 4096, leaving 96.
  // A start past the image, or a zero length, gives size 0.
  const struct {
    int64_t offset, length, size;
  } sizes[] = {
      {1024, -1, 3072},  // to the end of the image
      {4000, 512, 96},   // a range the image ends inside
      {8192, -1, 0},     // a range past the image
      {0, 0, 0},
  };
  for (const auto& c : sizes) {
    VolumeFile volume(VolumeSource{file.Path(), c.offset, c.length});
    EXPECT_EQ(VolumeByteSize(volume.Handle()), c.size) << c.offset << "+" << c.length;
  }
  VolumeFile late(VolumeSource{file.Path(), 4000, 512});
  // Range byte 90 is image byte 4090, leaving 6 bytes before the image ends.
  EXPECT_EQ(ReadVolumeAt(late.Handle(), 0, buffer, 32), 32) << "bytes 4000-4031 exist";
  EXPECT_EQ(ReadVolumeAt(late.Handle(), 90, buffer, 32), 6);

  errno = 0;
  // A negative offset fails with EINVAL, and any length below -1 is refused.
  EXPECT_EQ(OpenVolume(VolumeSource{file.Path(), -1, 512}), kInvalidVolume);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(OpenVolume(VolumeSource{file.Path(), 0, -2}), kInvalidVolume);
}

// A source that gives a few bytes per read, and fails where told.
class TrickleSource : public ByteSource {
 public:
  explicit TrickleSource(std::string bytes) : bytes_(std::move(bytes)) {}
  // Hands back at most 3 bytes a call, so a caller wanting more has to loop. Any read starting at
  // or past failFrom fails with EIO.
  int64_t ReadAt(int64_t position, void* buffer, int64_t count) override {
    ++reads;
    if (position >= failFrom) {
      errno = EIO;
      return -1;
    }
    if (position >= static_cast<int64_t>(bytes_.size())) return 0;
    const int64_t n = std::min<int64_t>({count, 3, static_cast<int64_t>(bytes_.size()) - position});
    std::memcpy(buffer, bytes_.data() + position, static_cast<size_t>(n));
    return n;
  }
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t failFrom = INT64_MAX;
  int reads = 0;

 private:
  std::string bytes_;
};

// The handle starts at source byte 2 and runs to its end, so 6 bytes from 0 take two 3-byte reads
// of "cdefgh".
TEST(Volume, ReadLoopsOverShortReadsUntilTheEndOrAnError) {
  TrickleSource source("abcdefghij");
  const VolumeHandle volume{&source, 2, -1};
  char buffer[16] = {};
  EXPECT_EQ(ReadVolumeAt(volume, 0, buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, 6), "cdefgh");
  EXPECT_EQ(ReadVolumeAt(volume, 4, buffer, 16), 4) << "cut where the source ends";
  EXPECT_EQ(std::string(buffer, 4), "ghij");
  source.failFrom = 8;
  // With failFrom at 8, source bytes 2-7 arrive and the next read fails, so the 6 bytes already
  // read are returned instead of the error.
  EXPECT_EQ(ReadVolumeAt(volume, 0, buffer, 8), 6) << "the bytes before the error";
  // Range byte 6 is source byte 8, which fails on the first read, so -1 is returned with errno
  // EIO.
  EXPECT_EQ(ReadVolumeAt(volume, 6, buffer, 8), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(VolumeByteSize(volume), 8);
  // Ranges are clipped to what they lie inside: the 8 bytes from byte 3 leave 5, and a 4-byte
  // range from byte 3 leaves 1.
  EXPECT_EQ(VolumeByteSize(VolumeRange(volume, 3, 100)), 5);
  EXPECT_EQ(VolumeByteSize(VolumeRange(volume, 3, 2)), 2);
  EXPECT_EQ(VolumeByteSize(VolumeRange(VolumeHandle{&source, 0, 4}, 3, 100)), 1)
      << "a range of a range stays inside it";
  // A handle over a ByteSource instead of a file has no descriptor.
  EXPECT_EQ(VolumeDescriptor(volume), -1);
}

// Ranges are sorted and merged where they overlap or touch, and the empty range [3000, 3000) is
// dropped.
TEST(Volume, KnownUnreadableBytesFailAsBadSectors) {
  test::VolumeImage image(8192);
  for (size_t i = 0; i < 8192; ++i) image.Data()[i] = static_cast<uint8_t>(i / 16);
  const test::TempFile file = image.WriteTempFile();
  // Given out of order, overlapping and touching: kept as [1024, 1536) and [4096, 5120).
  const auto bad = std::make_shared<const UnreadableRanges>(
      std::vector<ByteRange>{{4608, 5120}, {1024, 1200}, {4096, 4608}, {1100, 1536}, {3000, 3000}});
  EXPECT_EQ(std::vector<ByteRange>(bad->All().begin(), bad->All().end()),
            (std::vector<ByteRange>{{1024, 1536}, {4096, 5120}}));

  // The ranges are the path's bytes: seen from a partition at 512 they lie 512 earlier.
  VolumeFile whole(VolumeSource{file.Path(), 0, -1, 0, bad});
  VolumeFile part(VolumeSource{file.Path(), 512, 6144, 1, bad});
  ASSERT_TRUE(whole.IsOpen() && part.IsOpen());
  // Reads stop short before bad bytes and fail with EIO when they start inside them. part's byte p
  // is image byte 512+p, so its byte 512 is bad image byte 1024.
  uint8_t buffer[2048] = {};
  const struct {
    VolumeHandle volume;
    int64_t position, count, got;
  } reads[] = {
      {whole.Handle(), 0, 1024, 1024},     // before the bad sectors
      {whole.Handle(), 512, 1024, 512},    // the bytes before them, short
      {whole.Handle(), 1024, 512, -1},     // in them
      {whole.Handle(), 1400, 512, -1},     // beginning in them
      {whole.Handle(), 1536, 1024, 1024},  // after them
      {part.Handle(), 0, 1024, 512},      {part.Handle(), 512, 16, -1},
      {part.Handle(), 5632, 1024, 512},  // the range's end comes first
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(std::to_string(r.volume.offset) + ": " + std::to_string(r.position) + "+" +
                 std::to_string(r.count));
    errno = 0;
    EXPECT_EQ(ReadVolumeAt(r.volume, r.position, buffer, r.count), r.got);
    if (r.got < 0) {
      EXPECT_EQ(errno, EIO);
    }
    if (r.got > 0) {
      // The first byte shows the read began at image byte offset+position.
      EXPECT_EQ(buffer[0], (r.volume.offset + r.position) / 16 % 256);
    }
  }

  // What a reader may ask in advance: the bad bytes, and everything past the
  // source's end (or the range's), in the volume's byte numbers.
  VolumeFile cut(VolumeSource{file.Path(), 4096, 8192, 2, bad});
  // Ranges come back in the handle's own numbering: for part, image bytes 1024-1536 become
  // 512-1024. For cut, which starts at image byte 4096, the image's end at 8192 falls at its byte
  // 4096.
  const struct {
    VolumeHandle volume;
    int64_t position, count;
    std::vector<ByteRange> unreadable;
  } asks[] = {
      {whole.Handle(), 0, 1024, {}},
      {whole.Handle(), 0, 8192, {{1024, 1536}, {4096, 5120}}},
      {whole.Handle(), 1200, 4000, {{1200, 1536}, {4096, 5120}}},
      {whole.Handle(), 6000, 4000, {{8192, 10000}}},
      {whole.Handle(), 5000, 4000, {{5000, 5120}, {8192, 9000}}},
      {part.Handle(), 0, 8192, {{512, 1024}, {3584, 4608}, {6144, 8192}}},
      {cut.Handle(), 0, 8192, {{0, 1024}, {4096, 8192}}},  // the bad bytes, then the image's end
      {cut.Handle(), 1024, 0, {}},
  };
  for (const auto& a : asks) {
    SCOPED_TRACE(std::to_string(a.volume.offset) + ": " + std::to_string(a.position) + "+" +
                 std::to_string(a.count));
    EXPECT_EQ(UnreadableBytes(a.volume, a.position, a.count), a.unreadable);
  }
  // An invalid handle reports no unreadable bytes.
  EXPECT_TRUE(UnreadableBytes(kInvalidVolume, 0, 100).empty());
}

TEST(Volume, SummaryOfAFixtureVolume) {
  VolumeFile volume(FixtureImage("names"));
  const BootSector boot = ReadBootSector(volume.Handle());
  ASSERT_TRUE(IsNtfsBootSector(boot));
  EXPECT_EQ(DeriveGeometry(boot), (TDISK_INFORMATION{1024, 4096, 512, 8}));
  // 32767 sectors of 512 bytes is 16776704 bytes, just under 16 MiB, and it is reported as 15.
  EXPECT_EQ(VolumeSizeMB(boot), 15);  // 32767 sectors: the last one belongs to no one
  EXPECT_EQ(MftOffsetOf(boot), 0x4000);
  EXPECT_GE(SerialText(VolumeSerialOf(boot)).size(), 8u);

  VolumeFile big(FixtureImage("big-clusters"));
  EXPECT_EQ(DeriveGeometry(ReadBootSector(big.Handle())),
            (TDISK_INFORMATION{1024, 65536, 512, 128}));
  // Reading through an invalid handle yields a sector that does not pass as NTFS.
  EXPECT_FALSE(IsNtfsBootSector(ReadBootSector(kInvalidVolume)));
}

TEST(VolumeLabel, ComesFromTheVolumeRecord) {
  const struct {
    const char* fixture;
    const char* label;
  } cases[] = {
      {"names", "恢复测试"},
      {"mft-list", "MFT List"},
      {"big-clusters", "Big Clusters"},
      {"sectors-4k", "4K Sectors"},
  };
  for (const auto& c : cases) {
    const std::string image = FixtureImage(c.fixture);
    ASSERT_FALSE(image.empty()) << c.fixture;
    EXPECT_EQ(GetDriveVolumeName(image), c.label) << c.fixture;
  }
}

TEST(VolumeLabel, WindowsFormattedVolume) {
  const std::string image = test::CorpusImage("win10-deleted.img.gz");
  // The corpus image is optional; without it the test is skipped instead of failing.
  if (image.empty()) GTEST_SKIP() << "corpus absent: " << test::CorpusDir();
  EXPECT_EQ(GetDriveVolumeName(image), "Last access");
}

TEST(VolumeLabel, EmptyWhenItCannotBeHad) {
  EXPECT_EQ(GetDriveVolumeName("/nonexistent/volume"), "");
  // A volume whose record 3 has no $VOLUME_NAME, and one that is not NTFS.
  constexpr TDISK_INFORMATION geometry{1024, 4096, 512, 8};
  // The image has a boot sector, record 0 mapping a 16 KiB MFT at cluster 4, and record 3 holding
  // only $STANDARD_INFORMATION.
  test::VolumeImage image(1 << 20);
  image.Put(0, test::MakeBootSector({}));
  image.Put(4 * 4096,
            test::MakeFileRecord({.flags = 1,
                                  .attributes = {test::NonResidentAttribute(
                                      kData, test::EncodeRuns({{4, 4, false}}), 0, 3, 16384)}}));
  image.Put(4 * 4096 + 3 * 1024,
            test::MakeFileRecord(
                {.flags = 1, .recordNumber = 3, .attributes = {test::StandardInformation(1, 1)}}));
  const test::TempFile unlabelled = image.WriteTempFile();
  EXPECT_EQ(GetDriveVolumeName(unlabelled.Path()), "");
  {
    // Loading the layout shows the image is otherwise readable, so the empty label comes from the
    // missing name alone.
    VolumeFile volume(unlabelled.Path());
    MftLayout layout;
    EXPECT_TRUE(layout.Load(volume.Handle(), geometry, 4 * 4096, 256, nullptr))
        << "the image is sound";
  }
  // Overwrites the boot sector's name field at byte 3, so the volume no longer reads as NTFS.
  image.Put(3, std::vector<uint8_t>{'F', 'A', 'T', '3'});
  const test::TempFile notNtfs = image.WriteTempFile();
  EXPECT_EQ(GetDriveVolumeName(notNtfs.Path()), "");
}

}  // namespace
}  // namespace tovrin

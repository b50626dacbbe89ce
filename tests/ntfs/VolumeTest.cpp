// Reading real volumes: access, summary and label of the fixture volumes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "ntfs/uNTFS.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::FixtureImage;

TEST(Volume, OpensReadOnlyAndNeverCreates) {
  const std::string missing = ::testing::TempDir() + "/tovrin-no-such-volume";
  ::unlink(missing.c_str());
  EXPECT_EQ(OpenVolume(missing), kInvalidVolume);
  struct stat info {};
  EXPECT_NE(::stat(missing.c_str(), &info), 0) << "OpenVolume created the file";
  EXPECT_EQ(OpenVolume(""), kInvalidVolume);

  VolumeFile volume(FixtureImage("names"));
  ASSERT_TRUE(volume.IsOpen());
  EXPECT_EQ(::fcntl(volume.Handle().fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(::fcntl(volume.Handle().fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(VolumeByteSize(volume.Handle()), 16 * 1024 * 1024);
  EXPECT_EQ(VolumeByteSize(kInvalidVolume), -1);
}

TEST(Volume, RefusesWhatIsNeitherAFileNorABlockDeviceWithoutWaiting) {
  const std::string dir =
      ::testing::TempDir() + "/tovrin-volume-kinds-" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir + "/missing";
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
    errno = 0;
    EXPECT_EQ(OpenVolume(c.path), kInvalidVolume);
    EXPECT_EQ(errno, c.error);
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
  EXPECT_EQ(::fcntl(image.Handle().fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST(Volume, ReadsKeepTheirPositionAndStopAtTheEnd) {
  test::VolumeImage image(4096);
  for (size_t i = 0; i < 4096; ++i) image.Data()[i] = static_cast<uint8_t>(i / 16);
  const test::TempFile file = image.WriteTempFile();
  VolumeFile volume(file.Path());
  uint8_t buffer[32] = {};

  SeekVolume(volume.Handle(), 16);
  EXPECT_EQ(ReadVolume(volume.Handle(), buffer, 16), 16);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(ReadVolume(volume.Handle(), buffer, 16), 16);
  EXPECT_EQ(buffer[0], 2) << "the handle keeps its position";

  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_EQ(ReadVolumeAt(volume.Handle(), 4096 - 8, buffer, 32), 8);
  EXPECT_EQ(buffer[7], 255);
  EXPECT_EQ(buffer[8], 0xEE) << "bytes not read are left as they were";
  EXPECT_EQ(ReadVolumeAt(volume.Handle(), 1 << 20, buffer, 32), 0);
  EXPECT_EQ(ReadVolumeAt(volume.Handle(), -1, buffer, 32), -1);
  EXPECT_EQ(ReadVolume(volume.Handle(), buffer, 16), 16) << "ReadVolumeAt moved the position";
  EXPECT_EQ(buffer[0], 3);

  SeekVolume(volume.Handle(), -512);
  EXPECT_EQ(ReadVolume(volume.Handle(), buffer, 16), 0) << "a negative position reads nothing";
  EXPECT_EQ(ReadVolume(kInvalidVolume, buffer, 16), -1);
}

TEST(Volume, ARangeReadsOnlyItsOwnBytes) {
  test::VolumeImage image(4096);
  for (size_t i = 0; i < 4096; ++i) image.Data()[i] = static_cast<uint8_t>(i / 16);
  const test::TempFile file = image.WriteTempFile();
  uint8_t buffer[32] = {};

  VolumeFile range(VolumeSource{file.Path(), 1024, 512, 2});
  ASSERT_TRUE(range.IsOpen());
  EXPECT_EQ(VolumeByteSize(range.Handle()), 512);
  EXPECT_EQ(ReadVolume(range.Handle(), buffer, 16), 16) << "a fresh handle stands at its byte 0";
  EXPECT_EQ(buffer[0], 1024 / 16);
  EXPECT_EQ(ReadVolumeAt(range.Handle(), 0, buffer, 16), 16);
  EXPECT_EQ(buffer[0], 1024 / 16);
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_EQ(ReadVolumeAt(range.Handle(), 500, buffer, 32), 12) << "cut at the range's end";
  EXPECT_EQ(buffer[11], (1024 + 511) / 16);
  EXPECT_EQ(buffer[12], 0xEE);
  EXPECT_EQ(ReadVolumeAt(range.Handle(), 512, buffer, 32), 0);
  EXPECT_EQ(ReadVolumeAt(range.Handle(), INT64_MAX, buffer, 32), 0);
  SeekVolume(range.Handle(), 496);
  EXPECT_EQ(ReadVolume(range.Handle(), buffer, 32), 16);
  EXPECT_EQ(ReadVolume(range.Handle(), buffer, 32), 0);
  SeekVolume(range.Handle(), -1);
  EXPECT_EQ(ReadVolume(range.Handle(), buffer, 32), 0) << "a negative position is the range's end";
  EXPECT_EQ(ReadBootSector(range.Handle())[0], 1024 / 16) << "the boot sector is the range's";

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
  EXPECT_EQ(ReadVolumeAt(late.Handle(), 0, buffer, 32), 32) << "bytes 4000-4031 exist";
  EXPECT_EQ(ReadVolumeAt(late.Handle(), 90, buffer, 32), 6);

  errno = 0;
  EXPECT_EQ(OpenVolume(VolumeSource{file.Path(), -1, 512}), kInvalidVolume);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(OpenVolume(VolumeSource{file.Path(), 0, -2}), kInvalidVolume);
}

TEST(Volume, ReadLoopsOverShortReads) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  std::thread writer([&] {
    for (const char* piece : {"abc", "defg", "h"}) {
      ::usleep(20000);
      ASSERT_GT(::write(pipeEnds[1], piece, std::strlen(piece)), 0);
    }
    ::close(pipeEnds[1]);
  });
  char buffer[16] = {};
  EXPECT_EQ(ReadVolume(VolumeHandle{pipeEnds[0]}, buffer, 8), 8);
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
  writer.join();
  ::close(pipeEnds[0]);
}

TEST(Volume, SummaryOfAFixtureVolume) {
  VolumeFile volume(FixtureImage("names"));
  const BootSector boot = ReadBootSector(volume.Handle());
  ASSERT_TRUE(IsNtfsBootSector(boot));
  EXPECT_EQ(DeriveGeometry(boot), (TDISK_INFORMATION{1024, 4096, 512, 8}));
  EXPECT_EQ(VolumeSizeMB(boot), 15);  // 32767 sectors: the last one belongs to no one
  EXPECT_EQ(MftOffsetOf(boot), 0x4000);
  EXPECT_GE(SerialText(VolumeSerialOf(boot)).size(), 8u);

  VolumeFile big(FixtureImage("big-clusters"));
  EXPECT_EQ(DeriveGeometry(ReadBootSector(big.Handle())),
            (TDISK_INFORMATION{1024, 65536, 512, 128}));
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
  if (image.empty()) GTEST_SKIP() << "corpus absent: " << test::CorpusDir();
  EXPECT_EQ(GetDriveVolumeName(image), "Last access");
}

TEST(VolumeLabel, EmptyWhenItCannotBeHad) {
  EXPECT_EQ(GetDriveVolumeName("/nonexistent/volume"), "");
  // A volume whose record 3 has no $VOLUME_NAME, and one that is not NTFS.
  constexpr TDISK_INFORMATION geometry{1024, 4096, 512, 8};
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
    VolumeFile volume(unlabelled.Path());
    MftLayout layout;
    EXPECT_TRUE(layout.Load(volume.Handle(), geometry, 4 * 4096, 256, nullptr))
        << "the image is sound";
  }
  image.Put(3, std::vector<uint8_t>{'F', 'A', 'T', '3'});
  const test::TempFile notNtfs = image.WriteTempFile();
  EXPECT_EQ(GetDriveVolumeName(notNtfs.Path()), "");
}

}  // namespace
}  // namespace tovrin

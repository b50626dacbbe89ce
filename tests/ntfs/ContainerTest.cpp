// Containers read as the raw volume they hold, damaged ones refused in one
// line, and a failing disk's sectors tried once more before they are given up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "ntfs/ContainerSource.h"
#include "ntfs/uNTFS.h"
#include "tests/support/Containers.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

// Reads `count` bytes from offset 0 in a single ReadVolumeAt call, then trims the vector to what
// came back: a short read leaves fewer bytes and a failed or empty read (got <= 0) leaves none, so
// a caller spots either by comparing the size.
std::vector<uint8_t> ReadAll(VolumeHandle volume, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  const int64_t got = ReadVolumeAt(volume, 0, bytes.data(), count);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// Damages a file in place without changing its size by reading `count` bytes at `offset` and
// writing back the bitwise complement of each one.
void FlipBytes(const std::string& path, int64_t offset, size_t count) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> bytes(count);
  file.seekg(offset);
  file.read(bytes.data(), static_cast<std::streamsize>(count));
  for (char& b : bytes) b = static_cast<char>(~b);
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(count));
}

// Every container built from the fixture must read back as the fixture's exact bytes, at its
// start, at odd offsets and at its end, with nothing reported unreadable.
TEST(Containers, EachHoldsTheRawVolumesBytes) {
  const std::string image = test::FixtureImage("demo-volume");
  ASSERT_FALSE(image.empty());
  const std::vector<uint8_t> raw = test::ReadWholeFile(image);
  test::TempDir dir;
  std::vector<std::string> missing;
  // MakeContainers fills `missing` with the tools it could not find; when it builds no container
  // at all, the test is skipped rather than failed.
  const auto made = test::MakeContainers(image, dir.Path(), &missing);
  if (made.empty()) GTEST_SKIP() << "no tool to make containers";
  for (const std::string& tool : missing) std::printf("skipped, %s missing\n", tool.c_str());
  for (const test::MadeContainer& c : made) {
    SCOPED_TRACE(c.kind);
    VolumeFile volume(c.path);
    ASSERT_TRUE(volume.IsOpen()) << volume.ErrorText();
    EXPECT_EQ(VolumeDescriptor(volume.Handle()), -1) << "read through its library, not as a file";
    // A VHD's size is rounded up to a disk geometry; the rest is zeros.
    const int64_t size = VolumeByteSize(volume.Handle());
    ASSERT_GE(size, static_cast<int64_t>(raw.size()));
    const std::vector<uint8_t> bytes = ReadAll(volume.Handle(), size);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(size));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), bytes.begin()));
    // Any bytes past the fixture's length, such as a VHD's rounding up to its geometry, must read
    // as zeros.
    EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<ptrdiff_t>(raw.size()), bytes.end(),
                            [](uint8_t b) { return b == 0; }));
    // Reads at odd places and across a segment's or piece's end.
    for (const int64_t at : {int64_t{1}, int64_t{1048575}, int64_t{2999999}, size - 3}) {
      uint8_t few[7] = {};
      // A read near the end is cut to what is left: at size - 3 only 3 of the 7 bytes exist, so 3
      // is expected, and memcmp checks just those against the whole-volume read.
      const int64_t want = std::min<int64_t>(7, size - at);
      ASSERT_EQ(ReadVolumeAt(volume.Handle(), at, few, 7), want);
      EXPECT_EQ(std::memcmp(few, bytes.data() + at, static_cast<size_t>(want)), 0) << at;
    }
    // A clean read must leave no unreadable range, neither for a query over the whole volume nor
    // in the handle's list of ranges found so far.
    EXPECT_TRUE(UnreadableBytes(volume.Handle(), 0, size).empty());
    EXPECT_TRUE(FoundUnreadableBytes(volume.Handle()).empty());
  }
}

// Two threads read through one VolumeFile handle at once, and every block each one gets must match
// the fixture.
TEST(Containers, TwoThreadsShareOneHandle) {
  // A scan's helper thread reads ahead while its walk reads too: the
  // libraries' handles are not safe for that by themselves.
  const std::string image = test::FixtureImage("demo-volume");
  const std::vector<uint8_t> raw = test::ReadWholeFile(image);
  test::TempDir dir;
  const auto made = test::MakeContainers(image, dir.Path());
  if (made.empty()) GTEST_SKIP() << "no tool to make containers";
  for (const test::MadeContainer& c : made) {
    SCOPED_TRACE(c.kind);
    VolumeFile volume(c.path);
    ASSERT_TRUE(volume.IsOpen());
    std::atomic<int> wrong{0};
    // Each reader steps through the fixture in 20000-byte blocks at its own stride and counts a
    // short read or a mismatch in the shared atomic `wrong`.
    auto reader = [&](int64_t step) {
      std::vector<uint8_t> buffer(20000);
      for (int64_t at = 0; at + 20000 <= static_cast<int64_t>(raw.size()); at += step) {
        if (ReadVolumeAt(volume.Handle(), at, buffer.data(), 20000) != 20000 ||
            std::memcmp(buffer.data(), raw.data() + at, 20000) != 0)
          ++wrong;
      }
    };
    // The two strides differ, so the threads ask for different offsets at the same moment instead
    // of moving in step.
    std::thread a(reader, 65536 + 7), b(reader, 40000 + 3);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
  }
}

// ContainerKindOf decides by content before the file name, and a numbered or lettered first piece
// counts as split only when the next piece exists beside it.
TEST(Containers, TheKindIsToldByContentAndTheNextPiece) {
  test::TempDir dir;
  std::vector<uint8_t> ewf(4096, 0);
  std::memcpy(ewf.data(), "EVF\x09\x0D\x0A\xFF\x00", 8);
  std::vector<uint8_t> fixedVhd(8192, 0);
  // A fixed VHD keeps its footer in the last 512 bytes, so the signature is placed there in an
  // otherwise empty 8192-byte buffer.
  std::memcpy(fixedVhd.data() + 8192 - 512, "conectix", 8);
  const struct {
    std::string name;
    std::vector<uint8_t> bytes;
    ContainerKind kind;
  } cases[] = {
      {"evidence.img", ewf, ContainerKind::Ewf},  // whatever its name
      {"disk.raw", fixedVhd, ContainerKind::Vhd},
      {"plain.E01", std::vector<uint8_t>(4096, 0), ContainerKind::Raw},  // nor by its name
      {"alone.001", std::vector<uint8_t>(4096, 0), ContainerKind::Raw},  // no .002 beside it
      {"x.002", std::vector<uint8_t>(4096, 0), ContainerKind::Raw},      // not a first piece
      {"x.001", std::vector<uint8_t>(4096, 0), ContainerKind::SplitRaw},
      {"y.aa", std::vector<uint8_t>(4096, 0), ContainerKind::SplitRaw},
  };
  // The second pieces are written before the loop so that x.001 and y.aa find a next piece when
  // they are classified.
  test::WriteWholeFile(dir / "x.002", std::vector<uint8_t>(100, 1));
  test::WriteWholeFile(dir / "y.ab", std::vector<uint8_t>(100, 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // x.002 is not rewritten, so it keeps its 100 bytes and stays the piece that x.001's size
    // depends on.
    if (c.name != "x.002") test::WriteWholeFile(dir / c.name, c.bytes);
    const int fd = ::open((dir / c.name).c_str(), O_RDONLY);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    // ContainerKindOf is given the path together with an open descriptor and its stat, and reads
    // the content through the descriptor.
    EXPECT_EQ(ContainerKindOf(dir / c.name, fd, info), c.kind);
    ::close(fd);
  }
  VolumeFile split(dir / "x.001");
  ASSERT_TRUE(split.IsOpen());
  // A split image's size is the sum of its pieces: 4096 bytes in x.001 plus 100 in x.002 gives
  // 4196.
  EXPECT_EQ(VolumeByteSize(split.Handle()), 4196);
}

// What is wrong, in one line, for each damage done to a container.
TEST(Containers, DamagedOnesAreRefusedInOneLine) {
  const std::string image = test::FixtureImage("demo-volume");
  test::TempDir dir;
  const auto made = test::MakeContainers(image, dir.Path());
  // Returns the path of the container built for `kind`, or an empty string when that kind was not
  // made, so a case for a missing tool is skipped.
  auto path = [&made](const std::string& kind) {
    for (const auto& c : made)
      if (c.kind == kind) return c.path;
    return std::string();
  };
  const std::string ewf = path("E01, 1 MiB segments");
  if (ewf.empty()) GTEST_SKIP() << "ewfacquire missing";
  // Dropping the two-digit segment number leaves a base to which "03", "05" or "09" is appended to
  // name one segment.
  const std::string base = ewf.substr(0, ewf.size() - 2);  // ".../image.E"
  const struct {
    const char* what;
    std::string open;
    std::function<void()> damage, undo;
    std::string text;
  } cases[] = {
      {"a segment removed", ewf, [&] { ::rename((base + "05").c_str(), (base + "x").c_str()); },
       [&] { ::rename((base + "x").c_str(), (base + "05").c_str()); },
       "EnCase image: segment image.E05 is missing (the image goes on after image.E04)"},
      {"the last segment removed", ewf,
       [&] { ::rename((base + "09").c_str(), (base + "x").c_str()); },
       [&] { ::rename((base + "x").c_str(), (base + "09").c_str()); },
       "EnCase image: segment image.E09 is missing (the image goes on after image.E08)"},
      {"a segment cut short", ewf,
       [&] {
         ::rename((base + "03").c_str(), (base + "x").c_str());
         // The third segment is moved aside, and a 300000-byte prefix of it is written under its
         // name; the undo renames the whole file back over the cut copy.
         std::vector<uint8_t> bytes = test::ReadWholeFile(base + "x");
         bytes.resize(300000);
         test::WriteWholeFile(base + "03", bytes);
       },
       [&] { ::rename((base + "x").c_str(), (base + "03").c_str()); },
       "EnCase image: segment image.E03 is damaged (cut short or overwritten)"},
      {"a split piece removed", path("split, NAME.001"),
       [&] { ::rename((dir / "image.003").c_str(), (dir / "x").c_str()); },
       [&] { ::rename((dir / "x").c_str(), (dir / "image.003").c_str()); },
       "split image: piece image.003 is missing (the image goes on after image.002)"},
      {"a flat extent removed", path("VMDK, descriptor and flat extent"),
       [&] { ::rename((dir / "flat-flat.vmdk").c_str(), (dir / "x").c_str()); },
       [&] { ::rename((dir / "x").c_str(), (dir / "flat-flat.vmdk").c_str()); },
       "VMDK: extent flat-flat.vmdk is missing (No such file or directory)"},
  };
  // Each case damages the files, expects a refused open with its one-line text, and then undoes
  // the damage so the next case starts from intact files.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.open.empty()) continue;
    c.damage();
    VolumeFile volume(c.open);
    EXPECT_FALSE(volume.IsOpen());
    // Every kind of damage reports the same error code, kDamagedContainer; only the text differs.
    EXPECT_EQ(volume.Error(), kDamagedContainer);
    EXPECT_EQ(volume.ErrorText(), c.text);
    c.undo();
    // Reopening after the undo shows that the undo restored the container, so a failure here
    // points to the undo and not to the next case.
    EXPECT_TRUE(VolumeFile(c.open).IsOpen()) << "whole again";
  }
  // Whatever a library says of a header that does not hold, it is one line.
  for (const char* kind : {"VHDX", "QCOW2", "VMDK, sparse", "VHD, dynamic"}) {
    SCOPED_TRACE(kind);
    if (path(kind).empty()) continue;
    std::vector<uint8_t> bytes = test::ReadWholeFile(path(kind));
    // Past the signature: the headers and tables (a VHDX keeps two of each).
    std::fill(bytes.begin() + 8, bytes.begin() + std::min<size_t>(bytes.size(), 512 * 1024), 0xEE);
    // The same "broken" path is overwritten for each kind in turn.
    const std::string broken = dir / "broken";
    test::WriteWholeFile(broken, bytes);
    VolumeFile volume(broken);
    EXPECT_FALSE(volume.IsOpen());
    EXPECT_EQ(volume.Error(), kDamagedContainer);
    EXPECT_FALSE(volume.ErrorText().empty());
    // Whatever the library reports for a broken header, the text must be one nonempty line.
    EXPECT_EQ(volume.ErrorText().find('\n'), std::string::npos) << volume.ErrorText();
  }
}

// A chunk of an EWF image whose checksum fails is reported as one unreadable range, and the bytes
// on both sides of it still read as the fixture's.
TEST(Containers, AChunkWhoseChecksumFailsIsUnreadableAndTheRestIsRead) {
  const std::string image = test::FixtureImage("demo-volume");
  const std::vector<uint8_t> raw = test::ReadWholeFile(image);
  test::TempDir dir;
  std::vector<test::MadeContainer> made = test::MakeContainers(image, dir.Path());
  // Only the EWF container with 1 MiB segments is used; if it was not built, the test is skipped.
  std::erase_if(made, [](const auto& c) { return c.kind != "E01, 1 MiB segments"; });
  if (made.empty()) GTEST_SKIP() << "ewfacquire missing";
  // Well inside the chunks of the third segment.
  FlipBytes(dir / "ewf/image.E03", 500000, 4096);
  VolumeFile volume(made[0].path);
  ASSERT_TRUE(volume.IsOpen()) << volume.ErrorText();
  const int64_t size = VolumeByteSize(volume.Handle());
  ASSERT_EQ(size, static_cast<int64_t>(raw.size()));
  // Read as a restore reads: up to the bad bytes, then past them.
  std::vector<uint8_t> bytes(raw.size(), 0xAA);
  int64_t at = 0;
  std::vector<ByteRange> failed;
  // On a short read the position advances by what came back. On a -1 with EIO, the first
  // unreadable range from the current position must begin exactly there, and reading resumes at
  // its end.
  while (at < size) {
    const int64_t got = ReadVolumeAt(volume.Handle(), at, bytes.data() + at, size - at);
    if (got > 0) {
      at += got;
      continue;
    }
    ASSERT_EQ(got, -1);
    ASSERT_EQ(errno, EIO);
    const std::vector<ByteRange> bad = UnreadableBytes(volume.Handle(), at, size - at);
    ASSERT_FALSE(bad.empty());
    ASSERT_EQ(bad.front().begin, at) << "the read that failed is known to be unreadable now";
    failed.push_back(bad.front());
    at = bad.front().end;
  }
  // Exactly one range may fail; a second one would mean the damage spread past one chunk or a good
  // chunk was refused.
  ASSERT_EQ(failed.size(), 1u);
  // One chunk of 64 sectors; the bytes around it are the volume's.
  EXPECT_EQ(failed[0].Size(), 32768);
  EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + failed[0].begin, bytes.begin()));
  EXPECT_TRUE(std::equal(raw.begin() + failed[0].end, raw.end(), bytes.begin() + failed[0].end));
  // The handle's running list of found ranges must match the ranges the read loop ran into.
  EXPECT_EQ(FoundUnreadableBytes(volume.Handle()), failed);
  EXPECT_STREQ(volume.Handle().source->FoundUnreadableCause(), "checksum errors");
}

// A source whose reads that touch a bad range fail whole, counting them.
class FailingDisk final : public ByteSource {
 public:
  // Takes the disk size in bytes and the byte ranges that fail, each treated as half-open [begin,
  // end).
  FailingDisk(int64_t size, std::vector<ByteRange> bad) : size_(size), bad_(std::move(bad)) {}
  // Counts every call in `reads`. A read overlapping any bad range fails whole with EIO and counts
  // in `failures`; otherwise each byte holds the low 8 bits of its sector number, so the byte at 9
  // * 512 holds 9.
  int64_t ReadAt(int64_t position, void* buffer, int64_t count) override {
    ++reads;
    // The count is clipped to the disk's end, and a read starting at or past the end returns 0
    // without checking the bad ranges.
    count = std::min(count, size_ - position);
    if (count <= 0) return 0;
    for (const ByteRange& r : bad_) {
      // Half-open overlap test: a bad range [r.begin, r.end) meets [position, position + count)
      // when each starts before the other ends.
      if (r.begin < position + count && r.end > position) {
        ++failures;
        errno = EIO;
        return -1;
      }
    }
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((position + i) / 512);
    return count;
  }
  int64_t Size() const override { return size_; }
  uint32_t SectorSize() const override { return 512; }

  // Public so tests can check how often the retry layer went to the disk and how many of those
  // calls failed.
  int reads = 0;
  int failures = 0;

 private:
  int64_t size_;
  std::vector<ByteRange> bad_;
};

// The disk has 64 sectors. Sector 10 is bad as a whole, while sector 12 has a single bad byte at
// offset 100 within it.
TEST(SectorRetry, AFailedReadIsTriedASectorAtATimeOnce) {
  auto disk = std::make_unique<FailingDisk>(
      64 * 512, std::vector<ByteRange>{{10 * 512, 11 * 512}, {12 * 512 + 100, 12 * 512 + 101}});
  // A plain pointer is kept because the unique_ptr is moved into the retry wrapper, and the
  // counters are read through it later.
  FailingDisk* raw = disk.get();
  std::unique_ptr<ByteSource> source = WithSectorRetry(std::move(disk));
  const VolumeHandle volume{source.get(), 0, -1};
  std::vector<uint8_t> buffer(64 * 512, 0xEE);

  // The bytes before the first bad sector; the sectors after it in the
  // failed read are tried too, and each bad one is known from then on.
  EXPECT_EQ(source->ReadAt(0, buffer.data(), 32 * 512), 10 * 512);
  EXPECT_EQ(buffer[9 * 512], 9);
  EXPECT_EQ(buffer[10 * 512], 0xEE) << "nothing past what was given";
  // The single bad byte in sector 12 is recorded as the whole sector, 12 * 512 to 13 * 512.
  EXPECT_EQ(FoundUnreadableBytes(volume),
            (std::vector<ByteRange>{{10 * 512, 11 * 512}, {12 * 512, 13 * 512}}));
  EXPECT_EQ(UnreadableBytes(volume, 0, 64 * 512),
            (std::vector<ByteRange>{{10 * 512, 11 * 512}, {12 * 512, 13 * 512}}));
  // 1 read that failed, then 32 sector reads of which 2 failed.
  EXPECT_EQ(raw->reads, 33);
  // There are three failures: the first 32-sector read, then sectors 10 and 12 on their own.
  EXPECT_EQ(raw->failures, 3);

  // Known now: they fail at once, and a read around them asks the disk nothing bad.
  const int readsBefore = raw->reads;
  errno = 0;
  // A sector already known to be bad fails with EIO without any call to the disk.
  EXPECT_EQ(source->ReadAt(10 * 512, buffer.data(), 512), -1);
  EXPECT_EQ(errno, EIO);
  // 100 bytes starting 200 bytes into sector 12 lie inside a known bad sector, so the read fails
  // at once.
  EXPECT_EQ(source->ReadAt(12 * 512 + 200, buffer.data(), 100), -1);
  // A 4096-byte read from sector 11 stops after 512 bytes, before known-bad sector 12, and
  // buffer[0] holds 11.
  EXPECT_EQ(source->ReadAt(11 * 512, buffer.data(), 4096), 512);
  EXPECT_EQ(buffer[0], 11);
  EXPECT_EQ(source->ReadAt(13 * 512, buffer.data(), 4096), 4096);
  // Of the four reads since readsBefore, only the two that returned data (from sectors 11 and 13)
  // reached the disk.
  EXPECT_EQ(raw->reads, readsBefore + 2);
  EXPECT_EQ(raw->failures, 3) << "no bad sector is asked for twice";

  // Through the volume layer, a reader going on past what failed reads the rest.
  std::vector<uint8_t> all(64 * 512, 0);
  EXPECT_EQ(ReadVolumeAt(volume, 0, all.data(), 64 * 512), 10 * 512);
  // Reading 51 sectors from sector 13 returns all of them, and the byte at 50 * 512 comes from
  // sector 13 + 50 = 63.
  EXPECT_EQ(ReadVolumeAt(volume, 13 * 512, all.data(), 51 * 512), 51 * 512);
  EXPECT_EQ(all[50 * 512], 63);
}

// A failing range injected through VolumeSource::failing is found only when a read meets it, and
// is then known to both range queries.
TEST(SectorRetry, FaultsInjectedThroughTheVolumeSource) {
  const std::string image = test::FixtureImage("demo-volume");
  auto failing = std::make_shared<const UnreadableRanges>(
      std::vector<ByteRange>{{0x14400 + 512, 0x14400 + 1024}});
  VolumeSource source{image};
  source.failing = failing;
  VolumeFile volume(source);
  ASSERT_TRUE(volume.IsOpen());
  EXPECT_TRUE(UnreadableBytes(volume.Handle(), 0, 0x20000).empty()) << "not known beforehand";
  std::vector<uint8_t> bytes(1 << 20);
  // A 1 MiB read from offset 0 returns only the bytes before the injected range.
  EXPECT_EQ(ReadVolumeAt(volume.Handle(), 0, bytes.data(), 1 << 20), 0x14400 + 512);
  EXPECT_EQ(UnreadableBytes(volume.Handle(), 0, 0x20000),
            (std::vector<ByteRange>{{0x14400 + 512, 0x14400 + 1024}}));
  EXPECT_EQ(FoundUnreadableBytes(volume.Handle()),
            (std::vector<ByteRange>{{0x14400 + 512, 0x14400 + 1024}}));
}

}  // namespace
}  // namespace tovrin

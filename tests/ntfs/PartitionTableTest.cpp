// Partition tables: MBR slots and logical chains, GPT with its checks and its
// backup, sector sizes, and what hostile tables are cut down to. Each row
// builds a small disk image whose table differs in one thing.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "ntfs/uNTFS.h"
#include "tests/support/DiskBuilder.h"
#include "tests/support/NtfsBuilder.h"

namespace tovrin {
namespace {

using test::Bytes;
using test::GptEntrySpec;
using test::GptPlaces;
using test::GptSpec;
using test::MbrEntrySpec;
using test::MbrSector;
using test::VolumeImage;

constexpr int64_t kDiskBytes = 4 << 20;  // 8192 sectors of 512 bytes

// A partition as the rows expect it: its number, and its first sector and length in sectors of the
// table's sector size. cut marks a partition shortened to end at the disk's end. extended marks
// the MBR's container entry itself, which is listed alongside its logical partitions.
struct Expected {
  int number;
  int64_t firstSector;
  int64_t sectors;
  bool cut = false;
  bool extended = false;
};

// The temporary file is removed on return; the table comes back as a value and outlives it.
PartitionTable TableOf(const VolumeImage& disk) {
  const test::TempFile file = disk.WriteTempFile();
  VolumeFile volume(file.Path());
  return ReadPartitionTable(volume.Handle());
}

// Joins every note with a newline, so rows can search for a piece of text and failures print all
// of them.
std::string NotesOf(const PartitionTable& table) {
  std::string all;
  for (const std::string& note : table.notes) all += note + "\n";
  return all;
}

// Partitions must come in the expected order. Sector counts are turned into bytes with sectorSize,
// so the same helper serves 512- and 4096-byte disks. On a count mismatch the notes are printed
// with the row name.
void ExpectPartitions(const PartitionTable& table, uint32_t sectorSize,
                      const std::vector<Expected>& expected, const std::string& row) {
  ASSERT_EQ(table.partitions.size(), expected.size()) << row << "\n" << NotesOf(table);
  for (size_t i = 0; i < expected.size(); ++i) {
    const Partition& p = table.partitions[i];
    const Expected& e = expected[i];
    EXPECT_EQ(p.number, e.number) << row << " #" << i;
    EXPECT_EQ(p.firstByte, e.firstSector * sectorSize) << row << " #" << i;
    EXPECT_EQ(p.byteLength, e.sectors * sectorSize) << row << " #" << i;
    EXPECT_EQ(p.cut, e.cut) << row << " #" << i;
    EXPECT_EQ(p.extended, e.extended) << row << " #" << i;
  }
}

// An MBR chain: the EBR at `sector` holds one logical partition (first
// sector counted from the EBR) and a link (counted from the extended one).
void PutEbr(VolumeImage& disk, int64_t sector, MbrEntrySpec logical, MbrEntrySpec link = {}) {
  // The logical entry goes in slot 1 and the link in slot 2. The sector is always placed at sector
  // × 512, so these chains are built for 512-byte sectors.
  disk.Put(static_cast<uint64_t>(sector) * 512, MbrSector({logical, link}));
}

// Each row builds a 4 MiB disk (8192 sectors), reads its table and checks partitions and notes.
// The extended entry spans sectors 2048-6143; logical starts count from their own EBR, and links
// count from 2048.
TEST(PartitionTable, MbrSlotsAndLogicalChains) {
  const MbrEntrySpec extended{0x05, 2048, 4096};
  const struct {
    const char* name;
    std::function<void(VolumeImage&)> build;
    std::vector<Expected> expected;
    const char* note;  // a part of the notes; "" when there should be none
  } rows[] = {
      {"primaries keep their slot's number",
       [](VolumeImage& d) {
         // Slot 2 is empty, so the second partition keeps number 3, not 2.
         d.Put(0, MbrSector({{0x07, 2048, 1000}, {}, {0x83, 4096, 100}}));
       },
       {{1, 2048, 1000}, {3, 4096, 100}},
       ""},
      {"logical partitions from 5 in chain order",
       [&](VolumeImage& d) {
         d.Put(0, MbrSector({{0x07, 100, 100}, extended}));
         // The first logical starts at 2048 + 63 = 2111. The link 1000 points to the EBR at 2048 +
         // 1000 = 3048, whose logical starts at 3048 + 2 = 3050.
         PutEbr(d, 2048, {0x07, 63, 100}, {0x05, 1000, 500});
         PutEbr(d, 3048, {0x07, 2, 50});
       },
       {{1, 100, 100}, {2, 2048, 4096, false, true}, {5, 2111, 100}, {6, 3050, 50}},
       ""},
      {"a link back to the first EBR ends the chain",
       [&](VolumeImage& d) {
         d.Put(0, MbrSector({extended}));
         // A link of 0 names sector 2048, the first EBR itself, at byte 2048 × 512 = 0x100000.
         PutEbr(d, 2048, {0x07, 63, 100}, {0x05, 0, 500});
       },
       {{1, 2048, 4096, false, true}, {5, 2111, 100}},
       "leads back to the EBR at byte 0x100000"},
      {"two EBRs linking to each other",
       [&](VolumeImage& d) {
         d.Put(0, MbrSector({extended}));
         // 2048 links to 2148 and 2148 links back to 2048. Both logicals, at 2111 and 2211, are
         // kept before the loop ends the chain.
         PutEbr(d, 2048, {0x07, 63, 10}, {0x05, 100, 500});
         PutEbr(d, 2148, {0x07, 63, 10}, {0x05, 0, 500});
       },
       {{1, 2048, 4096, false, true}, {5, 2111, 10}, {6, 2211, 10}},
       "leads back"},
      {"an entry past the disk is left out, its number taken; one ending past it is cut",
       [](VolumeImage& d) {
         // Slot 1 starts at 9000, past the last sector 8191. Slot 2 spans 8000-8999 and is cut to
         // the 8192 - 8000 = 192 sectors left.
         d.Put(0, MbrSector({{0x07, 9000, 10}, {0x07, 8000, 1000}}));
       },
       {{2, 8000, 192, true}},
       "partition 1 (MBR slot) starts at sector 9000, past the end of the disk"},
      {"an EBR linking past the disk ends the chain",
       [&](VolumeImage& d) {
         d.Put(0, MbrSector({extended}));
         // 2048 + 100000 lies past the disk, so only the first logical is found.
         PutEbr(d, 2048, {0x07, 63, 10}, {0x05, 100000, 500});
       },
       {{1, 2048, 4096, false, true}, {5, 2111, 10}},
       "links past the end of the disk"},
      {"an EBR without 55 AA ends the chain",
       [&](VolumeImage& d) {
         d.Put(0, MbrSector({extended}));
         // The link names sector 2148, byte 2148 × 512 = 0x10C800, where nothing was written, so
         // that sector has no 55 AA.
         PutEbr(d, 2048, {0x07, 63, 10}, {0x05, 100, 500});
       },
       {{1, 2048, 4096, false, true}, {5, 2111, 10}},
       "the EBR at byte 0x10C800 has no 55 AA signature"},
      {"a boot indicator other than 00 or 80 is no MBR",
       [](VolumeImage& d) {
         // The fourth field is the boot indicator. One bad slot makes the whole sector no MBR: no
         // partitions and no notes.
         d.Put(0, MbrSector({{0x07, 2048, 1000, 0x12}}));
       },
       {},
       ""},
      {"no 55 AA is no MBR",
       [](VolumeImage& d) {
         Bytes sector = MbrSector({{0x07, 2048, 1000}});
         // Clears the second byte of the 55 AA signature.
         sector[511] = 0;
         d.Put(0, sector);
       },
       {},
       ""},
      {"an NTFS volume at byte 0 is no disk",
       [](VolumeImage& d) {
         Bytes boot(512);
         const BootSector ntfs = test::MakeBootSector({});
         std::copy(ntfs.begin(), ntfs.end(), boot.begin());
         // Entries where an NTFS boot sector keeps its code would look like a table.
         const Bytes entries = MbrSector({{0x07, 2048, 1000}});
         // Bytes 446-509 are the four 16-byte entries. Copying them over the boot sector leaves
         // only its NTFS content to tell it from an MBR.
         std::copy(entries.begin() + 446, entries.begin() + 510, boot.begin() + 446);
         d.Put(0, boot);
       },
       {},
       ""},
      {"a protective MBR without a GPT",
       [](VolumeImage& d) {
         // Type 0xEE over sectors 1-8191 announces a GPT. No GPT header follows, so the table
         // holds nothing and a note says why.
         d.Put(0, MbrSector({{0xEE, 1, 8191}}));
       },
       {},
       "protective MBR"},
  };
  for (const auto& row : rows) {
    VolumeImage disk(kDiskBytes);
    row.build(disk);
    const PartitionTable table = TableOf(disk);
    ExpectPartitions(table, 512, row.expected, row.name);
    // Scheme and sector size are only checked where partitions are expected; a refused table is
    // only checked for having none.
    if (!row.expected.empty()) {
      EXPECT_EQ(table.scheme, PartitionScheme::Mbr) << row.name;
      EXPECT_EQ(table.sectorSize, 512u) << row.name;
    }
    // An empty note means the table must raise no notes at all.
    if (*row.note == '\0') {
      EXPECT_TRUE(table.notes.empty()) << row.name << "\n" << NotesOf(table);
    } else {
      EXPECT_NE(NotesOf(table).find(row.note), std::string::npos) << row.name << "\n"
                                                                  << NotesOf(table);
    }
  }
}

// None of these sizes gives a table, even where a protective MBR fits in sector 0. At 1024 bytes
// an MBR is read: the second entry, sector 1 for 5 sectors, is cut to the one sector the 2-sector
// disk has from sector 1 on.
TEST(PartitionTable, DisksTooSmallForATable) {
  for (const size_t size : {0, 100, 511, 512, 700, 1023}) {
    VolumeImage disk(size);
    if (size >= 512) disk.Put(0, MbrSector({{0xEE, 1, 100}}));
    const PartitionTable table = TableOf(disk);
    EXPECT_EQ(table.scheme, PartitionScheme::None) << size;
    EXPECT_TRUE(table.partitions.empty()) << size;
  }
  VolumeImage two(1024);
  two.Put(0, MbrSector({{0x07, 1, 1}, {0x07, 1, 5}}));
  ExpectPartitions(TableOf(two), 512, {{1, 1, 1}, {2, 1, 1, true}}, "two sectors");
}

// The extended partition starts at sector 1024. EBR i sits at 1024 + 2i, with its logical in the
// next sector and a link of 2(i + 1) to the next EBR. Logicals are numbered from 5, so 252 of them
// reach kMaxPartitionNumber. With the extended entry that makes 253 partitions, and the other 48
// logicals are left out with a note.
TEST(PartitionTable, LongChainStopsAtLinuxsLastNumber) {
  VolumeImage disk(kDiskBytes);
  disk.Put(0, MbrSector({{0x05, 1024, 7000}}));
  for (int i = 0; i < 300; ++i)
    PutEbr(disk, 1024 + 2 * i, {0x07, 1, 1}, {0x05, static_cast<uint32_t>(2 * (i + 1)), 2});
  const PartitionTable table = TableOf(disk);
  ASSERT_EQ(table.partitions.size(), 1u + 252u);
  EXPECT_EQ(table.partitions.back().number, kMaxPartitionNumber);
  EXPECT_NE(NotesOf(table).find("past number 256 left out"), std::string::npos);
}

TEST(PartitionTable, MbrSectorSizeIsTheOneThatFindsNtfs) {
  // 4096-byte sectors: partition 1 at sector 256 is byte 1 MiB. Read in
  // 512-byte sectors it would start at byte 128 KiB, where nothing is.
  VolumeImage disk(kDiskBytes);
  disk.Put(0, MbrSector({{0x07, 256, 512}, {0x07, 768, 100}}));
  // The NTFS boot sector at byte 256 × 4096 is what makes 4096 the sector size the table is read
  // with. The second partition, which holds no volume, is read with that same size.
  const BootSector boot = test::MakeBootSector({.bytesPerSector = 4096, .sectorsPerCluster = 1});
  disk.Put(256 * 4096, boot);
  PartitionTable table = TableOf(disk);
  EXPECT_EQ(table.scheme, PartitionScheme::Mbr);
  ExpectPartitions(table, 4096, {{1, 256, 512}, {2, 768, 100}}, "4096");

  VolumeImage plain(kDiskBytes);
  plain.Put(0, MbrSector({{0x07, 256, 512}}));
  table = TableOf(plain);
  EXPECT_EQ(table.sectorSize, 512u) << "without a volume to tell, 512-byte sectors";
}

// Rewrites a field of the GPT header at `at` and gives it a CRC that fits again.
void PatchHeader(VolumeImage& disk, int64_t at, size_t field, uint64_t value, size_t width) {
  // Only the first kMinHeaderSize bytes are copied out and back. The CRC field is zeroed before
  // the CRC is taken, as GPT computes the header CRC with that field at zero. The patched header
  // therefore passes its CRC and can only fail on the patched value.
  Bytes& bytes = disk.Data();
  Bytes header(bytes.begin() + at, bytes.begin() + at + gpt_field::kMinHeaderSize);
  test::PutLE(header, field, value, width);
  test::PutLE(header, gpt_field::kHeaderCrc, 0, 4);
  test::PutLE(header, gpt_field::kHeaderCrc, test::Crc32Of(header), 4);
  std::copy(header.begin(), header.end(), bytes.begin() + at);
}

// Slots 0 and 2 come out as partitions 1 and 3, each of 2048 sectors. Each row damages one part of
// a whole GPT. While the backup at LBA 8191, the disk's last sector, is whole, both partitions
// must still come back, and the note must name what was wrong with the primary. The name checks
// that a UTF-16 name comes out as UTF-8.
TEST(PartitionTable, GptEntriesChecksAndBackup) {
  const std::vector<GptEntrySpec> entries = {
      {.slot = 0, .firstLba = 2048, .lastLba = 4095, .name = u"Windows 数据"},
      {.slot = 2, .firstLba = 4096, .lastLba = 6143, .typeGuid = test::kLinuxDataGuid},
  };
  const std::vector<Expected> both = {{1, 2048, 2048}, {3, 4096, 2048}};
  const struct {
    const char* name;
    std::function<void(VolumeImage&, const GptPlaces&)> damage;
    std::vector<Expected> expected;
    const char* note;
  } rows[] = {
      {"a whole GPT", [](VolumeImage&, const GptPlaces&) {}, both, ""},
      {"primary header fails its CRC",
       [](VolumeImage& d, const GptPlaces& at) { d.Data()[at.primaryHeader + 40] ^= 1; }, both,
       "the primary GPT header (LBA 1, 512-byte sectors) fails its CRC; the backup at LBA 8191 "
       "is used"},
      {"primary entries fail their CRC",
       [](VolumeImage& d, const GptPlaces& at) { d.Data()[at.primaryEntries + 33] ^= 1; }, both,
       "entry array fails its CRC; the backup at LBA 8191"},
      {"primary header gone",
       [](VolumeImage& d, const GptPlaces& at) {
         std::fill_n(d.Data().begin() + at.primaryHeader, 512, 0);
       },
       both, "has no EFI PART signature; the backup"},
      {"primary header larger than its sector",
       [](VolumeImage& d, const GptPlaces& at) {
         PatchHeader(d, at.primaryHeader, gpt_field::kHeaderSize, 600, 4);
       },
       both, "gives a header size of 600 bytes"},
      {"primary header names another LBA",
       [](VolumeImage& d, const GptPlaces& at) {
         // The header sits at LBA 1 but now names LBA 2 as its own.
         PatchHeader(d, at.primaryHeader, gpt_field::kMyLba, 2, 8);
       },
       both, "names another LBA as its own"},
      {"primary entries of 100 bytes",
       [](VolumeImage& d, const GptPlaces& at) {
         PatchHeader(d, at.primaryHeader, gpt_field::kEntrySize, 100, 4);
       },
       both, "entry size of 100 bytes"},
      {"primary with a million entries",
       [](VolumeImage& d, const GptPlaces& at) {
         PatchHeader(d, at.primaryHeader, gpt_field::kEntryCount, 1 << 20, 4);
       },
       both, "gives 1048576 entries"},
      {"primary entry array past the disk",
       [](VolumeImage& d, const GptPlaces& at) {
         PatchHeader(d, at.primaryHeader, gpt_field::kEntriesLba, 8190, 8);
       },
       both, "its entry array lies past the end of the disk"},
      {"both headers damaged",
       [](VolumeImage& d, const GptPlaces& at) {
         // Both headers fail their CRC, so no partitions are given at all.
         d.Data()[at.primaryHeader + 40] ^= 1;
         d.Data()[at.backupHeader + 40] ^= 1;
       },
       {},
       "no usable GPT header"},
      {"no protective MBR",
       [](VolumeImage& d, const GptPlaces&) { std::fill_n(d.Data().begin(), 512, 0); }, both,
       "no protective MBR in sector 0"},
  };
  for (const auto& row : rows) {
    VolumeImage disk(kDiskBytes);
    const GptPlaces places = PutGpt(disk, {.entries = entries});
    row.damage(disk, places);
    const PartitionTable table = TableOf(disk);
    ExpectPartitions(table, 512, row.expected, row.name);
    if (!row.expected.empty()) {
      EXPECT_EQ(table.scheme, PartitionScheme::Gpt) << row.name;
      // Order and types hold whichever copy was used: slot 0 got the basic data type by default,
      // and slot 2 the Linux type it was given.
      EXPECT_EQ(table.partitions[0].name, "Windows 数据") << row.name;
      EXPECT_EQ(table.partitions[0].type, test::kBasicDataGuid) << row.name;
      EXPECT_EQ(table.partitions[1].type, test::kLinuxDataGuid) << row.name;
    }
    if (*row.note == '\0') {
      EXPECT_TRUE(table.notes.empty()) << row.name << "\n" << NotesOf(table);
    } else {
      EXPECT_NE(NotesOf(table).find(row.note), std::string::npos) << row.name << "\n"
                                                                  << NotesOf(table);
    }
  }
}

// On the 8192-sector disk slot 0 (8000-9999) is cut to 192 sectors, slot 1 starts past the end,
// and slot 2 ends before it starts. Slot 3 starts far past the end, its first LBA printed in
// decimal in the note, and its last LBA is the largest 64-bit value. Only partition 1 remains.
TEST(PartitionTable, GptEntriesOutsideTheDisk) {
  VolumeImage disk(kDiskBytes);
  PutGpt(disk, {.entries = {{.slot = 0, .firstLba = 8000, .lastLba = 9999},
                            {.slot = 1, .firstLba = 9000, .lastLba = 9100},
                            {.slot = 2, .firstLba = 300, .lastLba = 200},
                            {.slot = 3, .firstLba = 0xFFFFFFFFFFFFFF00, .lastLba = ~0ull}}});
  const PartitionTable table = TableOf(disk);
  ExpectPartitions(table, 512, {{1, 8000, 192, true}}, "outside");
  const std::string notes = NotesOf(table);
  EXPECT_NE(notes.find("partition 1 ends past the end of the disk: cut there"), std::string::npos);
  EXPECT_NE(notes.find("partition 2 starts at LBA 9000, past the end"), std::string::npos);
  EXPECT_NE(notes.find("partition 3 ends before it starts"), std::string::npos);
  EXPECT_NE(notes.find("partition 4 starts at LBA 18446744073709551360"), std::string::npos);
}

// 4 MiB of 4096-byte sectors is 1024 sectors, so the backup header is at LBA 1023. Slot 1 becomes
// partition 2 and covers 767 - 256 + 1 = 512 sectors.
TEST(PartitionTable, GptOf4096ByteSectors) {
  VolumeImage disk(kDiskBytes);  // 1024 sectors of 4096 bytes
  GptPlaces places =
      PutGpt(disk, {.sectorSize = 4096, .entries = {{.slot = 1, .firstLba = 256, .lastLba = 767}}});
  PartitionTable table = TableOf(disk);
  EXPECT_EQ(table.scheme, PartitionScheme::Gpt);
  EXPECT_EQ(table.sectorSize, 4096u);
  ExpectPartitions(table, 4096, {{2, 256, 512}}, "4096");
  EXPECT_TRUE(table.notes.empty()) << NotesOf(table);

  // With the primary header's CRC broken, the backup must be found and read with the same
  // 4096-byte sectors.
  disk.Data()[places.primaryHeader + 40] ^= 1;
  table = TableOf(disk);
  ExpectPartitions(table, 4096, {{2, 256, 512}}, "4096 backup");
  EXPECT_NE(NotesOf(table).find("(LBA 1, 4096-byte sectors) fails its CRC; the backup at LBA 1023"),
            std::string::npos)
      << NotesOf(table);
}

TEST(PartitionTable, BackupFoundThroughThePrimaryOnALargerImage) {
  // A disk imaged onto a larger file: its backup is not at the file's end, but
  // the primary header (whole, only its entries damaged) says where it is.
  VolumeImage disk(kDiskBytes);
  const GptPlaces places =
      PutGpt(disk, {.entries = {{.slot = 0, .firstLba = 2048, .lastLba = 4095}}});
  // Only the primary entries are damaged, so the primary header can still give the backup's place,
  // LBA 8191. The enlarged file's last LBA is 10239, where no header lies.
  disk.Data()[places.primaryEntries + 40] ^= 1;
  disk.Data().resize(kDiskBytes + (1 << 20));
  const PartitionTable table = TableOf(disk);
  ExpectPartitions(table, 512, {{1, 2048, 2048}}, "larger");
  EXPECT_NE(NotesOf(table).find("the backup at LBA 8191 is used"), std::string::npos)
      << NotesOf(table);
}

// partx reads tables with libblkid, the way the system does: its numbers and
// sectors are the ones the tables above must give.
TEST(PartitionTable, NumbersAndSectorsAsPartxReadsThem) {
  // std::system runs the command through the shell, and any nonzero status, including partx not
  // being installed, skips the test.
  if (std::system("partx --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "partx is missing";
  VolumeImage mbr(kDiskBytes);
  // Slot 3 is extended at 2048, so the chain 2048 → 3048 → 4048 gives logicals 5, 6 and 7 at 2111,
  // 3050 and 4056.
  mbr.Put(0, MbrSector({{0x07, 100, 100}, {}, {0x05, 2048, 4096}}));
  PutEbr(mbr, 2048, {0x07, 63, 100}, {0x05, 1000, 500});
  PutEbr(mbr, 3048, {0x83, 2, 50}, {0x05, 2000, 500});
  PutEbr(mbr, 4048, {0x07, 8, 300});
  VolumeImage gpt(kDiskBytes);
  // Slots 1 and 4 become partitions 2 and 5.
  PutGpt(gpt, {.entries = {{.slot = 1, .firstLba = 2048, .lastLba = 4095},
                           {.slot = 4, .firstLba = 4096, .lastLba = 8000}}});
  for (const VolumeImage* disk : {&mbr, &gpt}) {
    const test::TempFile file = disk->WriteTempFile();
    VolumeFile volume(file.Path());
    const PartitionTable table = ReadPartitionTable(volume.Handle());
    std::string ours;
    // Formats each partition the way partx --raw prints NR, START and SECTORS, one partition per
    // line, in 512-byte units.
    for (const Partition& p : table.partitions) {
      ours += std::to_string(p.number) + " " + std::to_string(p.firstByte / 512) + " " +
              std::to_string(p.byteLength / 512) + "\n";
    }
    const std::string command =
        "partx --raw --noheadings -o NR,START,SECTORS '" + file.Path() + "'";
    // popen gives the command's standard output, and the unique_ptr closes it with pclose
    // whichever way the test leaves.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string theirs;
    char line[256];
    while (std::fgets(line, sizeof line, pipe.get())) theirs += line;
    // On a mismatch the message names the scheme the table was read as.
    EXPECT_EQ(ours, theirs) << PartitionSchemeText(table.scheme);
  }
}

}  // namespace
}  // namespace tovrin

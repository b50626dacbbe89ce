#pragma once

// Partition tables as bytes, for tests: MBR and EBR sectors with chosen
// entries, and a whole GPT (protective MBR, primary and backup headers and
// entry arrays) with chosen entries, put into an in-memory disk image.
//
//   VolumeImage disk(8 << 20);
//   disk.Put(0, MbrSector({{.type = 0x07, .firstSector = 2048, .sectorCount = 4096}}));
//   PutGpt(disk, {.entries = {{.slot = 0, .firstLba = 2048, .lastLba = 6143}}});

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/NtfsBuilder.h"

namespace tovrin::test {

inline constexpr char kBasicDataGuid[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
inline constexpr char kLinuxDataGuid[] = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

struct MbrEntrySpec {
  uint8_t type = 0;  // 0 with sectorCount 0: an empty slot
  uint32_t firstSector = 0;
  uint32_t sectorCount = 0;
  uint8_t bootIndicator = 0;
};
// 512 bytes: the entries in slot order (at most four), then 55 AA.
Bytes MbrSector(const std::vector<MbrEntrySpec>& entries);

struct GptEntrySpec {
  uint32_t slot = 0;  // index in the entry array: the partition is number slot + 1
  uint64_t firstLba = 0;
  uint64_t lastLba = 0;  // inclusive
  std::string typeGuid = kBasicDataGuid;
  std::u16string name{};
};
struct GptSpec {
  uint32_t sectorSize = 512;
  uint32_t entryCount = 128;
  uint32_t entrySize = 128;
  std::vector<GptEntrySpec> entries{};
};
// Byte offsets of what PutGpt wrote, for tests that damage one part.
struct GptPlaces {
  int64_t primaryHeader = 0;
  int64_t primaryEntries = 0;
  int64_t backupEntries = 0;
  int64_t backupHeader = 0;
};
// The protective MBR in sector 0, the primary header at LBA 1 and its
// entries from LBA 2, the backup entries and header in the last sectors.
GptPlaces PutGpt(VolumeImage& disk, const GptSpec& spec);
// Disk images whose partitions hold copies of fixture volumes, with a
// partition that holds no NTFS between them:
//   Mbr      1 "names" at 1 MiB, 2 Linux (0x83), 3 extended, 5 "demo-volume"
//   Gpt      1 "names" at 1 MiB, 2 Linux, 3 "demo-volume" (512-byte sectors)
//   Gpt4096  1 "sectors-4k" at 1 MiB, 2 Linux, 3 "demo-volume" (4096-byte sectors)
enum class FixtureDiskLayout { Mbr, Gpt, Gpt4096 };
struct FixturePartition {
  int number = 0;
  int64_t firstByte = 0;
  int64_t bytes = 0;
  std::string fixture;  // the fixture volume it holds
  std::string image;    // that fixture's own image, to compare with
};
struct FixtureDisk {
  TempFile file;  // empty path when a fixture is missing
  std::vector<FixturePartition> volumes;
};
FixtureDisk MakeFixtureDisk(FixtureDiskLayout layout);

// A GPT disk whose `entries` entries all name the one NTFS volume at 1 MiB,
// labelled `label`; record 0 of that volume carries an attribute list of
// `listBytes` naming a $DATA piece in record 20 per entry, so that mapping
// its whole MFT reads the list and a record per entry.
TempFile OneVolumeInEveryEntry(uint32_t entries, size_t listBytes, std::u16string_view label);

// GUID text ("EBD0A0A2-B9E5-...") as the 16 bytes GPT stores (mixed endian).
Bytes GuidBytes(const std::string& text);
// The CRC32 GPT uses (zlib's).
uint32_t Crc32Of(const Bytes& bytes);

}  // namespace tovrin::test

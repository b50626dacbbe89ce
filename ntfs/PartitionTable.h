#pragma once

// The partition table of a whole disk or disk image: MBR (primary entries and
// the chain of logical ones) or GPT (behind its protective MBR), read through
// the volume layer with every number checked against the disk's size.
// Partitions are numbered as Linux numbers them: GPT entries from 1 in table
// order; MBR slots 1-4, logical partitions from 5 in chain order.

#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/Volume.h"

namespace tovrin {

enum class PartitionScheme {
  None,  // no table: a plain volume, or bytes no table reader recognises
  Mbr,
  Gpt,
};

namespace mbr_field {
inline constexpr size_t kEntries = 446;  // four entries of 16 bytes
inline constexpr size_t kEntrySize = 16;
inline constexpr size_t kSignature = 510;    // 0x55 0xAA
inline constexpr size_t kBootIndicator = 0;  // u8 of an entry: 0x00 or 0x80
inline constexpr size_t kType = 4;           // u8 of an entry
inline constexpr size_t kFirstSector = 8;    // u32 of an entry
inline constexpr size_t kSectorCount = 12;   // u32 of an entry
}  // namespace mbr_field

namespace gpt_field {
inline constexpr size_t kSignature = 0;      // "EFI PART"
inline constexpr size_t kHeaderSize = 12;    // u32, 92 up to a sector
inline constexpr size_t kHeaderCrc = 16;     // u32, over the header with this field zero
inline constexpr size_t kMyLba = 24;         // u64
inline constexpr size_t kAlternateLba = 32;  // u64
inline constexpr size_t kEntriesLba = 72;    // u64
inline constexpr size_t kEntryCount = 80;    // u32
inline constexpr size_t kEntrySize = 84;     // u32, 128 x 2^n
inline constexpr size_t kEntriesCrc = 88;    // u32, over count x size bytes
inline constexpr size_t kMinHeaderSize = 92;
inline constexpr size_t kEntryTypeGuid = 0;   // 16 bytes; all zero: an unused entry
inline constexpr size_t kEntryFirstLba = 32;  // u64
inline constexpr size_t kEntryLastLba = 40;   // u64, inclusive
inline constexpr size_t kEntryName = 56;      // 36 UTF-16LE code units
inline constexpr size_t kEntryNameUnits = 36;
}  // namespace gpt_field

struct Partition {
  int number = 0;          // as Linux numbers it
  int64_t firstByte = 0;   // from the start of the disk
  int64_t byteLength = 0;  // inside the disk: cut at its end when the table says more
  bool cut = false;        // the table gives the partition more bytes than the disk holds
  bool extended = false;   // an MBR extended partition: the logical ones' container
  std::string type;        // MBR: "0x07"; GPT: the type GUID, "EBD0A0A2-B9E5-..."
  std::string name;        // GPT: the partition's name (UTF-8); MBR: empty

  friend bool operator==(const Partition&, const Partition&) = default;
};

struct PartitionTable {
  PartitionScheme scheme = PartitionScheme::None;
  uint32_t sectorSize = 0;  // the unit of the table's sector numbers
  int64_t diskBytes = -1;
  std::vector<Partition> partitions;  // by number
  // What was wrong and how it was got round, one line each: a damaged
  // primary GPT header, a chain that loops, an entry past the disk's end...
  std::vector<std::string> notes;
};

// The largest partition number Linux gives (its limit of partitions per disk).
inline constexpr int kMaxPartitionNumber = 256;

// The table of the disk or image open as `disk`. Scheme None when byte 0
// holds an NTFS boot sector (the path is a volume itself) or no table is
// found. The sector size tried first is the device's logical one, then 512
// and 4096: GPT is looked for at LBA 1 of each, then at each last LBA; an MBR
// counts in the size that finds the most NTFS boot sectors at its partitions'
// starts (the first size on a tie).
PartitionTable ReadPartitionTable(VolumeHandle disk);

// "0x07" style type code, and a short English name for the types a disk with
// Windows volumes holds ("" for others).
std::string MbrTypeText(uint8_t type);
std::string PartitionTypeName(const std::string& type);
const char* PartitionSchemeText(PartitionScheme scheme);

}  // namespace tovrin

/*
 * Reads the partition table of a whole disk from its first sector, checking every sector number
 * against the disk's size. Byte 0 holding an NTFS boot sector means no table. A protective or
 * missing MBR sends the search to GPT: primary headers at LBA 1 for each candidate sector size,
 * then backups. Otherwise the MBR is read once per candidate sector size, and the reading whose
 * partitions most often start with an NTFS boot sector wins. MbrReader lists the primary slots
 * first and then follows each extended partition's EBR chain. Problems found along the way become
 * lines in PartitionTable::notes rather than failures.
 */
#include "ntfs/PartitionTable.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <set>
#include <span>

#include "ntfs/BootSector.h"
#include "ntfs/ByteReader.h"
#include "ntfs/Utf16.h"

namespace tovrin {

namespace {

using Bytes = std::vector<uint8_t>;

// An MBR or EBR is its sector's first 512 bytes, whatever the sector size.
constexpr size_t kMbrBytes = 512;
// An MBR entry of this type marks sector 0 as the protective MBR in front of a GPT, so
// ReadPartitionTable looks for a GPT instead of listing MBR entries.
constexpr uint8_t kProtectiveType = 0xEE;
// EBRs followed at most: a chain longer than the partitions Linux numbers is damage.
constexpr int kMaxChainLinks = 2 * kMaxPartitionNumber;
// The largest GPT entry array read (the usual one is 16 KiB).
constexpr uint64_t kMaxEntryArrayBytes = uint64_t{4} << 20;
// Together with the power-of-two check, entry sizes 128, 256, 512, 1024, 2048 and 4096 pass.
constexpr uint32_t kMaxGptEntrySize = 4096;
// Also the length of each entry's span in AddGptPartitions: every field read from an entry lies in
// its first 128 bytes.
constexpr uint32_t kMinGptEntrySize = 128;

std::string Hex(uint64_t value) { return "0x" + HexText(value, 1); }

// `count` bytes at `at`; empty when they cannot all be read.
Bytes ReadBytes(VolumeHandle disk, int64_t at, size_t count) {
  // A short read, or a count of zero, gives an empty vector, so callers test empty() instead of a
  // length.
  Bytes bytes(count);
  if (ReadVolumeAt(disk, at, bytes.data(), static_cast<int64_t>(count)) !=
      static_cast<int64_t>(count))
    return {};
  return bytes;
}

// A stretch of the disk from a first sector and a sector count (both from
// disk): nullopt when it starts at or past the disk's end or has no sector;
// cut at the disk's end.
struct Stretch {
  int64_t first = 0;
  int64_t length = 0;
  bool cut = false;
};
// Both products are formed in Wide and compared with the disk size before being narrowed to
// int64_t. Example with 512-byte sectors: first sector 2048 and 4096 sectors on a 2 MiB disk give
// first 1048576 and length 2097152, which exceeds the 1048576 bytes left, so the stretch is cut to
// 1048576.
std::optional<Stretch> StretchOf(Wide firstSector, Wide sectors, uint32_t sectorSize,
                                 int64_t diskBytes) {
  const Wide first = firstSector * sectorSize;
  const Wide length = sectors * sectorSize;
  const Wide disk = static_cast<Wide>(diskBytes);
  // Because first is below disk past this point, disk - first cannot go negative in the cut test.
  if (sectors == 0 || first >= disk) return std::nullopt;
  Stretch stretch;
  stretch.first = static_cast<int64_t>(first);
  stretch.cut = length > disk - first;
  stretch.length = static_cast<int64_t>(stretch.cut ? disk - first : length);
  return stretch;
}

// Reads the fixed boot-sector size from the start of a partition; a short read counts as no NTFS.
bool StartsWithNtfsBootSector(VolumeHandle disk, int64_t first) {
  BootSector boot{};
  if (ReadVolumeAt(disk, first, boot.data(), kBootSectorSize) != kBootSectorSize) return false;
  return IsNtfsBootSector(boot);
}

// ---- MBR ----

struct MbrEntry {
  uint8_t bootIndicator = 0;
  uint8_t type = 0;
  uint32_t firstSector = 0;
  uint32_t sectorCount = 0;
  // An entry is unused when its sector count is zero, whatever its type byte says.
  bool empty() const { return sectorCount == 0; }
  bool extended() const { return type == 0x05 || type == 0x0F || type == 0x85; }
};

// The four entries; the caller has read the 512 bytes of the sector.
std::array<MbrEntry, 4> MbrEntriesOf(std::span<const uint8_t> sector) {
  // Fields that cannot be read come back as zero, so such an entry reads as empty.
  std::array<MbrEntry, 4> entries{};
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = mbr_field::kEntries + i * mbr_field::kEntrySize;
    entries[i].bootIndicator = ReadU8(sector, at + mbr_field::kBootIndicator).value_or(0);
    entries[i].type = ReadU8(sector, at + mbr_field::kType).value_or(0);
    entries[i].firstSector = ReadU32(sector, at + mbr_field::kFirstSector).value_or(0);
    entries[i].sectorCount = ReadU32(sector, at + mbr_field::kSectorCount).value_or(0);
  }
  return entries;
}

// The bytes 55 AA at offset 510, read little-endian, give 0xAA55.
bool HasMbrSignature(std::span<const uint8_t> sector) {
  return ReadU16(sector, mbr_field::kSignature) == uint16_t{0xAA55};
}

// A boot sector of a file system ends in 55 AA too; its code bytes where the
// entries lie rarely hold only 0x00 and 0x80 at each entry's first byte.
bool LooksLikeMbr(std::span<const uint8_t> sector) {
  // A boot indicator other than 0x00 or 0x80 in any of the four entries rejects the sector, even
  // when its signature is right.
  if (!HasMbrSignature(sector)) return false;
  for (const MbrEntry& entry : MbrEntriesOf(sector)) {
    if (entry.bootIndicator != 0x00 && entry.bootIndicator != 0x80) return false;
  }
  return true;
}

// One reader fills one candidate table for one sector size. nextLogical_ persists across every
// extended partition's chain, so logical numbers continue from one chain into the next.
class MbrReader {
 public:
  MbrReader(VolumeHandle disk, uint32_t sectorSize, int64_t diskBytes, PartitionTable& table)
      : disk_(disk), sectorSize_(sectorSize), diskBytes_(diskBytes), table_(table) {}

  void Read(std::span<const uint8_t> mbr) {
    const std::array<MbrEntry, 4> entries = MbrEntriesOf(mbr);
    std::vector<Stretch> extendedOnes;
    for (size_t slot = 0; slot < entries.size(); ++slot) {
      const MbrEntry& entry = entries[slot];
      if (entry.empty()) continue;
      // The number comes from the slot, not from a count of used slots: an entry alone in slot 3
      // is partition 3.
      const int number = static_cast<int>(slot) + 1;
      const std::optional<Stretch> stretch = Add(number, entry, 0, "MBR slot");
      // The extended partition itself is also listed, flagged extended. Its chain is followed only
      // when it lies inside the disk.
      if (stretch && entry.extended()) extendedOnes.push_back(*stretch);
    }
    // Linux numbers the logical partitions of every extended one in slot order.
    for (const Stretch& extended : extendedOnes) ReadChain(extended);
  }

 private:
  // Adds the partition of an entry whose first sector counts from `base`
  // (a sector number); nullopt when it lies outside the disk.
  std::optional<Stretch> Add(int number, const MbrEntry& entry, Wide base, const char* where) {
    // base is in sectors: 0 for primary entries, the EBR's own sector for logical ones.
    const std::optional<Stretch> stretch =
        StretchOf(base + entry.firstSector, entry.sectorCount, sectorSize_, diskBytes_);
    const std::string name = "partition " + std::to_string(number) + " (" + where + ")";
    if (!stretch) {
      // The start is printed as a sector number, not as a byte offset.
      table_.notes.push_back(name + " starts at sector " +
                             std::to_string(uint64_t(base) + entry.firstSector) +
                             ", past the end of the disk: left out");
      return std::nullopt;
    }
    if (stretch->cut) table_.notes.push_back(name + " ends past the end of the disk: cut there");
    Partition partition;
    partition.number = number;
    partition.firstByte = stretch->first;
    partition.byteLength = stretch->length;
    partition.cut = stretch->cut;
    partition.extended = entry.extended();
    partition.type = MbrTypeText(entry.type);
    table_.partitions.push_back(std::move(partition));
    return stretch;
  }

  // The logical partitions: each EBR holds one (its first sector counted from
  // the EBR) and links to the next EBR (counted from the extended partition).
  void ReadChain(const Stretch& extended) {
    // Links to the next EBR count from this sector. Example with 512-byte sectors: an extended
    // partition at sector 2048 whose link gives 4096 puts the next EBR at sector 6144.
    const Wide extendedSector = static_cast<Wide>(extended.first) / sectorSize_;
    // Byte offsets of EBRs already visited; revisiting one means the chain loops.
    std::set<int64_t> seen;
    int64_t ebr = extended.first;
    for (int links = 0;; ++links) {
      const std::string at = "EBR at byte " + Hex(static_cast<uint64_t>(ebr));
      // This check runs before the read, so at most kMaxChainLinks EBRs are read.
      if (links == kMaxChainLinks) {
        table_.notes.push_back("logical partitions: more than " + std::to_string(kMaxChainLinks) +
                               " EBRs; the chain ends at the " + at);
        return;
      }
      if (!seen.insert(ebr).second) {
        table_.notes.push_back("logical partitions: the chain leads back to the " + at +
                               "; it ends there");
        return;
      }
      // Only the first 512 bytes are read, even with 4096-byte sectors.
      const Bytes sector = ReadBytes(disk_, ebr, kMbrBytes);
      if (sector.empty() || !HasMbrSignature(sector)) {
        table_.notes.push_back("logical partitions: the " + at +
                               (sector.empty() ? " cannot be read" : " has no 55 AA signature") +
                               "; the chain ends there");
        return;
      }
      const std::array<MbrEntry, 4> entries = MbrEntriesOf(sector);
      // Logical entries count from their own EBR. An EBR at sector 6144 with an entry at 63 puts
      // that partition at sector 6207.
      const Wide ebrSector = static_cast<Wide>(ebr) / sectorSize_;
      for (const MbrEntry& entry : entries) {
        // Extended entries in an EBR are links, not partitions. They are skipped here and looked
        // up below.
        if (entry.empty() || entry.extended()) continue;
        // Once number 256 is used, the next logical entry ends the whole chain with one note.
        if (nextLogical_ > kMaxPartitionNumber) {
          table_.notes.push_back("logical partitions past number " +
                                 std::to_string(kMaxPartitionNumber) + " left out");
          return;
        }
        // The number is consumed even when Add leaves the partition out because it starts past the
        // disk's end.
        Add(nextLogical_++, entry, ebrSector, at.c_str());
      }
      // Only the first non-empty extended entry is followed; any later link entries are ignored.
      const auto link = std::find_if(entries.begin(), entries.end(),
                                     [](const MbrEntry& e) { return !e.empty() && e.extended(); });
      if (link == entries.end()) return;
      // A one-sector stretch only tests that the next EBR lies inside the disk and gives its byte
      // offset.
      const std::optional<Stretch> next =
          StretchOf(extendedSector + link->firstSector, 1, sectorSize_, diskBytes_);
      if (!next) {
        table_.notes.push_back("logical partitions: the " + at +
                               " links past the end of the disk; the chain ends there");
        return;
      }
      ebr = next->first;
    }
  }

  VolumeHandle disk_;
  uint32_t sectorSize_;
  int64_t diskBytes_;
  PartitionTable& table_;
  // Logical partitions are numbered from 5 because slots 1-4 belong to the primary entries.
  int nextLogical_ = 5;
};

// ---- GPT ----

struct GptHeader {
  uint64_t alternateLba = 0;
  uint64_t entriesLba = 0;
  uint32_t entryCount = 0;
  uint32_t entrySize = 0;
  uint32_t entriesCrc = 0;
};

// crc32 with a null buffer returns zlib's initial value, and the buffer is then folded in. This is
// the standard CRC-32 the GPT fields hold.
uint32_t Crc32(std::span<const uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes a 32-bit length: arrays are bounded far below it.
  crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
  return static_cast<uint32_t>(crc);
}

// value & (value - 1) clears the lowest set bit. 256 & 255 is 0, so 256 passes; 384 & 383 is 256,
// so 384 fails.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The header at `lba`, checked on its own (signature, size, CRC, its own LBA,
// entry size and count); nullopt with the reason in `why`.
std::optional<GptHeader> ReadGptHeader(VolumeHandle disk, uint64_t lba, uint32_t sectorSize,
                                       int64_t diskBytes, std::string& why) {
  // The header's whole sector must lie in the disk; a cut sector is refused.
  const std::optional<Stretch> at = StretchOf(lba, 1, sectorSize, diskBytes);
  if (!at || at->cut) {
    why = "lies past the end of the disk";
    return std::nullopt;
  }
  Bytes sector = ReadBytes(disk, at->first, sectorSize);
  if (sector.empty()) {
    why = "cannot be read";
    return std::nullopt;
  }
  static constexpr uint8_t kSignature[] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), sector.begin())) {
    why = "has no EFI PART signature";
    return std::nullopt;
  }
  const uint32_t headerSize = ReadU32(sector, gpt_field::kHeaderSize).value_or(0);
  // Keeping the size within the sector means the CRC span below stays inside the bytes read.
  if (headerSize < gpt_field::kMinHeaderSize || headerSize > sectorSize) {
    why = "gives a header size of " + std::to_string(headerSize) + " bytes";
    return std::nullopt;
  }
  // The stored CRC is saved before its field is zeroed in the local copy, which the computation
  // needs.
  const uint32_t recorded = ReadU32(sector, gpt_field::kHeaderCrc).value_or(0);
  std::fill_n(sector.begin() + gpt_field::kHeaderCrc, 4, uint8_t{0});
  if (Crc32(std::span(sector).first(headerSize)) != recorded) {
    why = "fails its CRC";
    return std::nullopt;
  }
  // A header that names another LBA as its own is refused. This keeps an unrelated copy found at
  // the last LBA from passing as the backup.
  if (ReadU64(sector, gpt_field::kMyLba) != lba) {
    why = "names another LBA as its own";
    return std::nullopt;
  }
  GptHeader header;
  header.alternateLba = ReadU64(sector, gpt_field::kAlternateLba).value_or(0);
  header.entriesLba = ReadU64(sector, gpt_field::kEntriesLba).value_or(0);
  header.entryCount = ReadU32(sector, gpt_field::kEntryCount).value_or(0);
  header.entrySize = ReadU32(sector, gpt_field::kEntrySize).value_or(0);
  header.entriesCrc = ReadU32(sector, gpt_field::kEntriesCrc).value_or(0);
  if (header.entrySize < kMinGptEntrySize || header.entrySize > kMaxGptEntrySize ||
      !IsPowerOfTwo(header.entrySize)) {
    why = "gives an entry size of " + std::to_string(header.entrySize) + " bytes";
    return std::nullopt;
  }
  // The product is taken in 64 bits, so a huge count cannot wrap. The usual 128 entries of 128
  // bytes make 16384 bytes, well under the 4 MiB limit.
  if (header.entryCount == 0 ||
      uint64_t{header.entryCount} * header.entrySize > kMaxEntryArrayBytes) {
    why = "gives " + std::to_string(header.entryCount) + " entries";
    return std::nullopt;
  }
  return header;
}

// The header's entry array, checked against its CRC; empty with the reason.
Bytes ReadGptEntries(VolumeHandle disk, const GptHeader& header, uint32_t sectorSize,
                     int64_t diskBytes, std::string& why) {
  const uint64_t bytes = uint64_t{header.entryCount} * header.entrySize;
  // Sectors are rounded up to check that the array lies in the disk. 12800 bytes take 25 sectors
  // of 512 bytes, or 4 sectors of 4096.
  const Wide sectors = (Wide{bytes} + sectorSize - 1) / sectorSize;
  const std::optional<Stretch> at = StretchOf(header.entriesLba, sectors, sectorSize, diskBytes);
  if (!at || at->cut) {
    why = "its entry array lies past the end of the disk";
    return {};
  }
  // Only count × size bytes are read, not the rounded-up sectors, so the CRC covers exactly the
  // array.
  Bytes entries = ReadBytes(disk, at->first, static_cast<size_t>(bytes));
  if (entries.empty()) {
    why = "its entry array cannot be read";
    return {};
  }
  if (Crc32(entries) != header.entriesCrc) {
    why = "its entry array fails its CRC";
    return {};
  }
  return entries;
}

// The first three GUID fields are little-endian and the last eight bytes are printed in stored
// order. That gives 36 characters plus the terminator, which the 37-byte buffer holds.
std::string GuidText(std::span<const uint8_t> guid) {
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(LittleEndianUnsigned(guid, 0, 4)),
                static_cast<unsigned>(LittleEndianUnsigned(guid, 4, 2)),
                static_cast<unsigned>(LittleEndianUnsigned(guid, 6, 2)), guid[8], guid[9], guid[10],
                guid[11], guid[12], guid[13], guid[14], guid[15]);
  return text;
}

void AddGptPartitions(const Bytes& entries, const GptHeader& header, uint32_t sectorSize,
                      int64_t diskBytes, PartitionTable& table) {
  for (uint32_t i = 0; i < header.entryCount; ++i) {
    // The array holds count × size bytes and size is at least 128, so each 128-byte subspan lies
    // inside it.
    const auto entry = std::span(entries).subspan(size_t{i} * header.entrySize, kMinGptEntrySize);
    const auto type = entry.subspan(gpt_field::kEntryTypeGuid, 16);
    // An unused entry is skipped but still holds its number, so entry index i is always partition
    // i + 1.
    if (std::all_of(type.begin(), type.end(), [](uint8_t b) { return b == 0; })) continue;
    const int number = static_cast<int>(i) + 1;
    const std::string name = "partition " + std::to_string(number);
    // The first used entry past number 256 stops the listing; later entries are not looked at.
    if (number > kMaxPartitionNumber) {
      table.notes.push_back("partitions past number " + std::to_string(kMaxPartitionNumber) +
                            " left out");
      return;
    }
    const uint64_t firstLba = ReadU64(entry, gpt_field::kEntryFirstLba).value_or(0);
    const uint64_t lastLba = ReadU64(entry, gpt_field::kEntryLastLba).value_or(0);
    // LastLba is inclusive: equal first and last LBAs make a one-sector partition.
    if (lastLba < firstLba) {
      table.notes.push_back(name + " ends before it starts: left out");
      continue;
    }
    const std::optional<Stretch> stretch =
        StretchOf(firstLba, Wide{lastLba} - firstLba + 1, sectorSize, diskBytes);
    if (!stretch) {
      table.notes.push_back(name + " starts at LBA " + std::to_string(firstLba) +
                            ", past the end of the disk: left out");
      continue;
    }
    if (stretch->cut) table.notes.push_back(name + " ends past the end of the disk: cut there");
    std::u16string label = ReadUtf16(entry, gpt_field::kEntryName, gpt_field::kEntryNameUnits);
    // The name field holds up to 36 units and is cut at its first NUL, if it has one.
    label.erase(std::find(label.begin(), label.end(), u'\0'), label.end());
    Partition partition;
    partition.number = number;
    partition.firstByte = stretch->first;
    partition.byteLength = stretch->length;
    partition.cut = stretch->cut;
    partition.type = GuidText(type);
    partition.name = Utf16ToUtf8(label);
    table.partitions.push_back(std::move(partition));
  }
}

// A GPT at the header `lba`: the header and its entries both check out.
bool TryGpt(VolumeHandle disk, uint64_t lba, uint32_t sectorSize, int64_t diskBytes,
            PartitionTable& table, std::string& why,
            std::optional<GptHeader>* headerOut = nullptr) {
  const std::optional<GptHeader> header = ReadGptHeader(disk, lba, sectorSize, diskBytes, why);
  // The header is handed back even when the entry array fails. FindGpt needs it to find the backup
  // the primary names.
  if (headerOut) *headerOut = header;
  if (!header) return false;
  const Bytes entries = ReadGptEntries(disk, *header, sectorSize, diskBytes, why);
  if (entries.empty()) return false;
  // The table changes only after the header and its entries both check out, so a failed try leaves
  // it as it was for the next one.
  table.scheme = PartitionScheme::Gpt;
  table.sectorSize = sectorSize;
  AddGptPartitions(entries, *header, sectorSize, diskBytes, table);
  return true;
}

std::string SectorsText(uint32_t sectorSize) {
  return std::to_string(sectorSize) + "-byte sectors";
}

// The primary header at LBA 1 of each sector size, then the backups: the
// one the primary names when its header is whole, and the last LBA.
bool FindGpt(VolumeHandle disk, const std::vector<uint32_t>& sizes, int64_t diskBytes,
             PartitionTable& table) {
  std::vector<std::string> primaryWhy(sizes.size());
  std::vector<std::optional<GptHeader>> primaries(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Every size's primary is tried before any backup.
    if (TryGpt(disk, 1, sizes[i], diskBytes, table, primaryWhy[i], &primaries[i])) return true;
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint64_t> backups;
    // An alternate LBA of 0 or 1 cannot be a backup, since 1 is the primary itself.
    if (primaries[i] && primaries[i]->alternateLba > 1)
      backups.push_back(primaries[i]->alternateLba);
    // The disk's last LBA. For a 1 GiB disk with 512-byte sectors that is 2097151. Each size holds
    // at least two sectors here, so it is at least 1.
    const uint64_t last = static_cast<uint64_t>(diskBytes / sizes[i]) - 1;
    // When the primary already names the last LBA, it is not tried twice.
    if (backups.empty() || backups.front() != last) backups.push_back(last);
    for (const uint64_t lba : backups) {
      std::string why;
      if (!TryGpt(disk, lba, sizes[i], diskBytes, table, why)) continue;
      // The note goes first, ahead of any notes from the entries, and gives this size's reason for
      // the primary.
      table.notes.insert(table.notes.begin(), "the primary GPT header (LBA 1, " +
                                                  SectorsText(sizes[i]) + ") " + primaryWhy[i] +
                                                  "; the backup at LBA " + std::to_string(lba) +
                                                  " is used");
      return true;
    }
  }
  // Only the first size's reason for its primary is reported.
  table.notes.push_back("no usable GPT header: the one at LBA 1 " + primaryWhy.front() +
                        ", and no backup at the disk's end checks out");
  return false;
}

}  // namespace

PartitionTable ReadPartitionTable(VolumeHandle disk) {
  PartitionTable table;
  table.diskBytes = VolumeByteSize(disk);
  // A disk smaller than one MBR gets scheme None with no notes.
  if (table.diskBytes < static_cast<int64_t>(kMbrBytes)) return table;
  const Bytes first = ReadBytes(disk, 0, kMbrBytes);
  if (first.empty()) {
    table.notes.push_back("the first sector cannot be read");
    return table;
  }
  // A volume that starts at byte 0 is no disk: its boot code may look like entries.
  static_assert(kMbrBytes == kBootSectorSize);
  BootSector boot{};
  std::copy_n(first.begin(), kBootSectorSize, boot.begin());
  // A volume opened at its own start is returned with scheme None and no notes.
  if (IsNtfsBootSector(boot)) return table;

  std::vector<uint32_t> sizes;
  // Sizes are tried in this order: the device's logical size first, duplicates dropped. Each must
  // be at least 512 bytes and fit twice in the disk, so LBA 1 exists.
  for (const uint32_t size : {DeviceSectorSize(disk), uint32_t{512}, uint32_t{4096}}) {
    if (size >= kMbrBytes && table.diskBytes / size >= 2 &&
        std::find(sizes.begin(), sizes.end(), size) == sizes.end())
      sizes.push_back(size);
  }
  // Too small for a table beyond its first sector.
  if (sizes.empty()) return table;
  const bool mbr = LooksLikeMbr(first);
  const std::array<MbrEntry, 4> entries = MbrEntriesOf(first);
  // A protective entry counts only inside a sector that passes LooksLikeMbr.
  const bool protective = mbr && std::any_of(entries.begin(), entries.end(), [](const MbrEntry& e) {
                            return !e.empty() && e.type == kProtectiveType;
                          });
  if (protective || !mbr) {
    // Without an MBR at all (a wiped first sector) a GPT is still looked for.
    PartitionTable gpt = table;
    if (FindGpt(disk, sizes, table.diskBytes, gpt)) {
      if (!mbr) gpt.notes.insert(gpt.notes.begin(), "no protective MBR in sector 0");
      return gpt;
    }
    if (protective) {
      table.notes = std::move(gpt.notes);
      table.notes.insert(table.notes.begin(), "sector 0 holds a protective MBR for a GPT");
    }
    return table;
  }

  // The sector size an MBR counts in is not written anywhere: the one that
  // finds the most NTFS volumes where its partitions start is taken.
  PartitionTable best;
  // Starting at -1 makes the first size win even with no hits, and the strict > below keeps the
  // earlier size on a tie.
  int bestHits = -1;
  for (const uint32_t size : sizes) {
    // Each size starts from the bare table, so one size's notes and partitions never mix with
    // another's.
    PartitionTable candidate = table;
    candidate.scheme = PartitionScheme::Mbr;
    candidate.sectorSize = size;
    MbrReader(disk, size, table.diskBytes, candidate).Read(first);
    int hits = 0;
    for (const Partition& p : candidate.partitions)
      hits += !p.extended && StartsWithNtfsBootSector(disk, p.firstByte);
    if (hits > bestHits) {
      best = std::move(candidate);
      bestHits = hits;
    }
  }
  return best;
}

std::string MbrTypeText(uint8_t type) { return "0x" + HexText(type, 2); }

// MBR codes and GPT type GUIDs share one table because Partition::type holds either form.
std::string PartitionTypeName(const std::string& type) {
  static const struct {
    const char* type;
    const char* name;
  } kNames[] = {
      {"0x05", "extended"},
      {"0x07", "NTFS/exFAT"},
      {"0x0B", "FAT32"},
      {"0x0C", "FAT32 (LBA)"},
      {"0x0F", "extended (LBA)"},
      {"0x17", "hidden NTFS"},
      {"0x27", "Windows recovery"},
      {"0x82", "Linux swap"},
      {"0x83", "Linux"},
      {"0x85", "Linux extended"},
      {"0x8E", "Linux LVM"},
      {"0xEE", "GPT protective"},
      {"0xEF", "EFI system"},
      {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
      {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
      {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery"},
      {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system"},
      {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
      {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
      {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
      {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
  };
  // The match is exact, with no case folding; an unknown type gives an empty string.
  for (const auto& entry : kNames)
    if (type == entry.type) return entry.name;
  return {};
}

// None, and any value outside the three enumerators, give "none".
const char* PartitionSchemeText(PartitionScheme scheme) {
  switch (scheme) {
    case PartitionScheme::Mbr:
      return "MBR";
    case PartitionScheme::Gpt:
      return "GPT";
    case PartitionScheme::None:
      break;
  }
  return "none";
}

}  // namespace tovrin

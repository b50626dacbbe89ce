/*
 * Builds synthetic disk images in memory: MBR sectors, GUIDs in on-disk byte order, zlib CRC32s,
 * and a full GPT with a protective MBR, primary and backup headers and two copies of the entry
 * array. PutGpt derives the last LBA from the image's current size, so the VolumeImage must be
 * sized before it is called. OneVolumeInEveryEntry and MakeFixtureDisk use these pieces to lay out
 * whole disks and write them to temporary files.
 */
#include "tests/support/DiskBuilder.h"

#include <zlib.h>

#include <stdexcept>

#include "ntfs/PartitionTable.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace tovrin::test {

Bytes MbrSector(const std::vector<MbrEntrySpec>& entries) {
  // More than four entries throws; fewer leave the remaining slots zeroed.
  if (entries.size() > 4) throw std::invalid_argument("an MBR has four slots");
  Bytes sector(512, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = mbr_field::kEntries + i * mbr_field::kEntrySize;
    sector[at + mbr_field::kBootIndicator] = entries[i].bootIndicator;
    sector[at + mbr_field::kType] = entries[i].type;
    PutLE(sector, at + mbr_field::kFirstSector, entries[i].firstSector, 4);
    PutLE(sector, at + mbr_field::kSectorCount, entries[i].sectorCount, 4);
  }
  // The 0x55 0xAA signature is written even when `entries` is empty.
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

Bytes GuidBytes(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex += c;
  const Bytes plain = HexBytes(hex);
  // After dashes are dropped the text must hold exactly 32 hex digits.
  if (plain.size() != 16) throw std::invalid_argument("a GUID is 16 bytes");
  // The first three fields are stored little-endian, the last two as written.
  return {plain[3], plain[2], plain[1],  plain[0],  plain[5],  plain[4],  plain[7],  plain[6],
          plain[8], plain[9], plain[10], plain[11], plain[12], plain[13], plain[14], plain[15]};
}

uint32_t Crc32Of(const Bytes& bytes) {
  // crc32(0, Z_NULL, 0) supplies zlib's initial value; the size is narrowed to uInt.
  return static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

namespace {

Bytes GptHeader(const GptSpec& spec, uint64_t myLba, uint64_t alternateLba, uint64_t entriesLba,
                uint64_t lastLba, uint32_t entriesCrc) {
  Bytes header(spec.sectorSize, 0);
  const std::string signature = "EFI PART";
  std::copy(signature.begin(), signature.end(), header.begin());
  PutLE(header, 8, 0x00010000, 4);  // revision 1.0
  PutLE(header, gpt_field::kHeaderSize, gpt_field::kMinHeaderSize, 4);
  PutLE(header, gpt_field::kMyLba, myLba, 8);
  PutLE(header, gpt_field::kAlternateLba, alternateLba, 8);
  // The entry array size is rounded up to whole sectors; for example, 128 entries of 128 bytes at
  // 512 bytes per sector take 32 sectors.
  const uint64_t arraySectors =
      (uint64_t{spec.entryCount} * spec.entrySize + spec.sectorSize - 1) / spec.sectorSize;
  // Usable space starts after the protective MBR (LBA 0), the header (LBA 1) and the array
  // starting at LBA 2.
  PutLE(header, 40, 2 + arraySectors, 8);            // first usable LBA
  // One sector for the backup header and the backup array's sectors are reserved before `lastLba`.
  PutLE(header, 48, lastLba - 1 - arraySectors, 8);  // last usable LBA
  const Bytes diskGuid = GuidBytes("5A1C0E2B-7D44-4F0A-9E3B-0C1D2E3F4A5B");
  std::copy(diskGuid.begin(), diskGuid.end(), header.begin() + 56);
  PutLE(header, gpt_field::kEntriesLba, entriesLba, 8);
  PutLE(header, gpt_field::kEntryCount, spec.entryCount, 4);
  PutLE(header, gpt_field::kEntrySize, spec.entrySize, 4);
  PutLE(header, gpt_field::kEntriesCrc, entriesCrc, 4);
  // The header buffer starts zeroed and kHeaderCrc is not yet written, so the CRC is taken with
  // that field zero, as GPT requires.
  const Bytes covered(header.begin(), header.begin() + gpt_field::kMinHeaderSize);
  PutLE(header, gpt_field::kHeaderCrc, Crc32Of(covered), 4);
  return header;
}

}  // namespace

GptPlaces PutGpt(VolumeImage& disk, const GptSpec& spec) {
  const uint64_t ss = spec.sectorSize;
  const uint64_t lastLba = disk.Data().size() / ss - 1;
  Bytes entries(size_t{spec.entryCount} * spec.entrySize, 0);
  for (const GptEntrySpec& e : spec.entries) {
    // Each entry sits at its slot's offset; slots not named in `spec.entries` stay all zero,
    // meaning unused.
    const size_t at = size_t{e.slot} * spec.entrySize;
    const Bytes type = GuidBytes(e.typeGuid);
    std::copy(type.begin(), type.end(), entries.begin() + at);
    // The unique GUID ends in the slot's low byte as two hex digits, so slots below 256 get
    // distinct GUIDs; slot 26 ends in "1A".
    const Bytes unique = GuidBytes("0BADC0DE-0000-4000-8000-0000000000" +
                                   std::string(1, "0123456789ABCDEF"[e.slot / 16 % 16]) +
                                   std::string(1, "0123456789ABCDEF"[e.slot % 16]));
    std::copy(unique.begin(), unique.end(), entries.begin() + at + 16);
    PutLE(entries, at + gpt_field::kEntryFirstLba, e.firstLba, 8);
    PutLE(entries, at + gpt_field::kEntryLastLba, e.lastLba, 8);
    // Names longer than kEntryNameUnits UTF-16 units are cut off.
    for (size_t i = 0; i < e.name.size() && i < gpt_field::kEntryNameUnits; ++i)
      PutLE(entries, at + gpt_field::kEntryName + 2 * i, e.name[i], 2);
  }
  const uint32_t entriesCrc = Crc32Of(entries);
  const uint64_t arraySectors = (entries.size() + ss - 1) / ss;
  // The backup array sits directly before the backup header in the last sector.
  const uint64_t backupEntriesLba = lastLba - arraySectors;

  // The protective entry covers LBA 1 through the end, capped at the largest 32-bit count for
  // disks too big for an MBR field.
  const uint64_t protectedSectors = std::min<uint64_t>(lastLba, 0xFFFFFFFF);
  disk.Put(0, MbrSector({{0xEE, 1, static_cast<uint32_t>(protectedSectors)}}));
  GptPlaces places;
  places.primaryHeader = static_cast<int64_t>(ss);
  places.primaryEntries = static_cast<int64_t>(2 * ss);
  places.backupEntries = static_cast<int64_t>(backupEntriesLba * ss);
  places.backupHeader = static_cast<int64_t>(lastLba * ss);
  // The primary header points at LBA 2 for its entries and at `lastLba` for its twin; the backup
  // header swaps the two LBAs and points at its own array. Both carry the same entries CRC.
  disk.Put(places.primaryHeader, GptHeader(spec, 1, lastLba, 2, lastLba, entriesCrc));
  disk.Put(places.primaryEntries, entries);
  disk.Put(places.backupEntries, entries);
  disk.Put(places.backupHeader, GptHeader(spec, lastLba, 1, backupEntriesLba, lastLba, entriesCrc));
  return places;
}

TempFile OneVolumeInEveryEntry(uint32_t entries, size_t listBytes, std::u16string_view label) {
  constexpr uint64_t kCluster = 4096, kMftCluster = 4, kMftClusters = 16, kListCluster = 20;
  std::vector<AttributeListEntry> listed;
  // Entries are added until, counting 32 bytes each, they reach `listBytes`; listBytes 100 gives 4
  // entries. Each names a data attribute in record 16 + i.
  for (size_t i = 0; listed.size() * 32 < listBytes; ++i)
    listed.push_back({kData, kMftClusters + i, 20, {}});
  const Bytes list = AttributeListValue(listed);
  const uint64_t listClusters = (list.size() + kCluster - 1) / kCluster;
  // The layout is 20 clusters ahead of the list, the list's clusters, and 4 spare clusters.
  const uint64_t clusters = kListCluster + listClusters + 4;
  VolumeImage volume(clusters * kCluster);
  // Each 4096-byte cluster holds 8 sectors of 512 bytes.
  volume.Put(0, MakeBootSector({.totalSectors = static_cast<int64_t>(clusters * 8)}));
  const uint64_t mft = kMftCluster * kCluster;
  volume.Put(
      mft, MakeFileRecord(
               {.flags = 1,
                .recordNumber = 0,
                .attributes = {
                    NonResidentAttribute(
                        kAttributeList, EncodeRuns({{listClusters, kListCluster, false}}), 0,
                        static_cast<int64_t>(listClusters) - 1, static_cast<int64_t>(list.size())),
                    NonResidentAttribute(kData, EncodeRuns({{kMftClusters, kMftCluster, false}}), 0,
                                         kMftClusters - 1, kMftClusters * kCluster)}}));
  const std::u16string name(label);
  Bytes value(2 * name.size());
  for (size_t i = 0; i < name.size(); ++i) PutLE(value, 2 * i, name[i], 2);
  // File records are 1024 bytes apart from the MFT start, so record 3 lands at mft + 3072.
  volume.Put(
      mft + 3 * 1024,
      MakeFileRecord(
          {.flags = 1, .recordNumber = 3, .attributes = {ResidentAttribute(kVolumeName, value)}}));
  volume.Put(mft + 20 * 1024, MakeFileRecord({.flags = 1, .recordNumber = 20, .attributes = {}}));
  volume.Put(kListCluster * kCluster, list);

  constexpr uint64_t kFirstLba = 2048;
  const uint64_t volumeSectors = clusters * kCluster / 512;
  // 2048 sectors on each side of the volume leave room for the primary and backup GPT.
  VolumeImage disk((kFirstLba + volumeSectors + 2048) * 512);
  GptSpec spec{.entryCount = entries};
  for (uint32_t slot = 0; slot < entries; ++slot)
    spec.entries.push_back({slot, kFirstLba, kFirstLba + volumeSectors - 1});
  PutGpt(disk, spec);
  // The volume is written after PutGpt; its range lies between the two GPT areas, so neither
  // overwrites the other.
  disk.Put(kFirstLba * 512, volume.Data());
  return disk.WriteTempFile();
}

FixtureDisk MakeFixtureDisk(FixtureDiskLayout layout) {
  const bool big = layout == FixtureDiskLayout::Gpt4096;
  const int64_t ss = big ? 4096 : 512;
  // One MiB is 2048 sectors at 512 bytes and 256 sectors at 4096 bytes.
  const int64_t mib = (1 << 20) / ss;  // sectors in a MiB
  const std::string first = big ? "sectors-4k" : "names";
  FixtureDisk disk;
  // The first volume sits at 1 MiB and is 16 MiB long; the second sits at 19 MiB and is 8 MiB
  // long. Its number is 5 under MBR (the first logical partition) and 3 under GPT (the third
  // entry).
  disk.volumes = {{1, mib * ss, 16 * mib * ss, first, FixtureImage(first)},
                  {layout == FixtureDiskLayout::Mbr ? 5 : 3, 19 * mib * ss, 8 * mib * ss,
                   "demo-volume", FixtureImage("demo-volume")}};
  for (const FixturePartition& p : disk.volumes)
    if (p.image.empty()) return {};
  // The image is 28 MiB, leaving the last MiB free of partitions.
  VolumeImage image(static_cast<size_t>(28 * mib * ss));
  if (layout == FixtureDiskLayout::Mbr) {
    const auto sectors = [&](int64_t mebibytes) { return static_cast<uint32_t>(mebibytes * mib); };
    // The entries are type 0x07 at 1 MiB for 16 MiB, 0x83 at 17 MiB for 1 MiB, and an extended
    // 0x05 partition at 18 MiB for 9 MiB. The EBR's logical entry is relative to 18 MiB, so it
    // lands at 19 MiB, matching the second volume.
    image.Put(0, MbrSector({{0x07, sectors(1), sectors(16)},
                            {0x83, sectors(17), sectors(1)},
                            {0x05, sectors(18), sectors(9)}}));
    // The EBR at the extended partition's start: the logical one 1 MiB after it.
    image.Put(static_cast<uint64_t>(18 * mib * ss), MbrSector({{0x07, sectors(1), sectors(8)}}));
  } else {
    const auto lba = [&](int64_t mebibytes) { return static_cast<uint64_t>(mebibytes * mib); };
    // GPT last LBAs are inclusive, hence the -1; the third entry ends at 27 MiB, clear of the
    // backup GPT in the final MiB.
    PutGpt(image, {.sectorSize = static_cast<uint32_t>(ss),
                   .entries = {{0, lba(1), lba(17) - 1, kBasicDataGuid, u"first"},
                               {1, lba(17), lba(18) - 1, kLinuxDataGuid, u"linux"},
                               {2, lba(19), lba(27) - 1, kBasicDataGuid, u"demo"}}});
  }
  for (const FixturePartition& p : disk.volumes) {
    const Bytes volume = ReadWholeFile(p.image);
    // A fixture whose size differs from its slot yields an empty FixtureDisk rather than a disk
    // with a misplaced volume.
    if (static_cast<int64_t>(volume.size()) != p.bytes) return {};
    image.Put(static_cast<uint64_t>(p.firstByte), volume);
  }
  disk.file = image.WriteTempFile();
  return disk;
}

}  // namespace tovrin::test

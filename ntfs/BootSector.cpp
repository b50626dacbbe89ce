/*
 * Reads the NTFS boot sector and derives from its little-endian fields the geometry, size, cluster
 * counts, MFT position and serial, plus the hex texts the summary shows and a parser for location
 * texts. Each function takes the 512-byte array that ReadBootSector returns, so the sector is read
 * once and then decoded field by field. SectorsPerClusterOf and DeriveGeometry decode the
 * count-or-power encodings of the cluster and record sizes. VolumeSizeMB forms its product in 128
 * bits, and the cluster and byte counts are capped at kMaxVolumeOffset.
 */
#include "ntfs/BootSector.h"

#include <algorithm>
#include <span>

#include "ntfs/ByteReader.h"

namespace tovrin {

namespace {

std::span<const uint8_t> BytesOf(const BootSector& boot) { return {boot.data(), boot.size()}; }

// Boot sector fields always lie inside its 512 bytes.
uint64_t Field(const BootSector& boot, size_t offset, size_t width) {
  return LittleEndianUnsigned(BytesOf(boot), offset, width);
}

}  // namespace

BootSector ReadBootSector(VolumeHandle volume) {
  BootSector boot{};
  // The returned count is not checked: a short read leaves zeros, and zero bytes 3-6 fail
  // IsNtfsBootSector.
  ReadVolumeAt(volume, 0, boot.data(), static_cast<int64_t>(boot.size()));
  return boot;
}

bool IsNtfsBootSector(const BootSector& boot) { return BootSignatureText(boot) == "NTFS"; }

std::string BootSignatureText(const BootSector& boot) {
  return std::string(reinterpret_cast<const char*>(boot.data()) + boot_field::kOemId, 4);
}

uint32_t BytesPerSectorOf(const BootSector& boot) {
  return static_cast<uint32_t>(Field(boot, boot_field::kBytesPerSector, 2));
}

uint32_t SectorsPerClusterOf(const BootSector& boot) {
  const uint32_t byte = boot[boot_field::kSectorsPerCluster];
  // Example: 0x08 is 8 sectors, 0x80 is the count 128, and 0xF4 is 2^(256-244), which is 4096.
  // From 0x81 to 0xE0 the shift is 32 or more, so the result is 0.
  if (byte <= 0x80) return byte;
  const uint32_t shift = 256 - byte;
  return shift < 32 ? uint32_t{1} << shift : 0;
}

std::optional<TDISK_INFORMATION> DeriveGeometry(const BootSector& boot) {
  TDISK_INFORMATION geometry;
  geometry.BytesPerSector = BytesPerSectorOf(boot);
  geometry.SectorsPerCluster = SectorsPerClusterOf(boot);
  const uint64_t cluster = uint64_t{geometry.BytesPerSector} * geometry.SectorsPerCluster;
  if (geometry.BytesPerSector == 0 || cluster == 0 || cluster > kMaxUnitSize) return std::nullopt;
  geometry.BytesPerCluster = static_cast<uint32_t>(cluster);

  // Example: v = 2 with 4096-byte clusters gives an 8192-byte record. v = 0 gives 0, which fails
  // the check below.
  const auto v = static_cast<uint32_t>(Field(boot, boot_field::kClustersPerRecord, 4));
  uint64_t record;
  if (v < 128) {
    record = uint64_t{v} * cluster;
  } else {
    // A negative power of two in the low byte (0xF6 is 2^10); only the low
    // five bits of the difference count, as they always have.
    record = uint64_t{1} << ((uint32_t{256} - v) % 32);
  }
  if (record < geometry.BytesPerSector || record > kMaxUnitSize) return std::nullopt;
  geometry.BytesPerFileRecord = static_cast<uint32_t>(record);
  return geometry;
}

int64_t VolumeSizeMB(const BootSector& boot) {
  // Formed in 128 bits: the largest count times the largest sector size is
  // below 2^80 bytes, 2^60 MB, so a damaged count gives a huge but true size
  // instead of a wrapped or negative one.
  const Wide bytes = Wide{Field(boot, boot_field::kTotalSectors, 8)} * BytesPerSectorOf(boot);
  return static_cast<int64_t>(bytes >> 20);
}

uint64_t VolumeClustersOf(const BootSector& boot, int64_t deviceBytes) {
  const uint64_t sectorsPerCluster = SectorsPerClusterOf(boot);
  const uint64_t clusterBytes = sectorsPerCluster * BytesPerSectorOf(boot);
  if (clusterBytes == 0) return 0;
  // Without a device size the count is every cluster a byte offset can reach. A known size rounds
  // up: 10000 bytes with 4096-byte clusters is 3 clusters.
  uint64_t clusters = kMaxVolumeOffset / clusterBytes;
  if (deviceBytes >= 0) {
    const auto bytes = static_cast<uint64_t>(deviceBytes);
    clusters = bytes / clusterBytes + (bytes % clusterBytes != 0 ? 1 : 0);
  }
  // A total that is not a whole number of clusters is rounded down, and only a nonzero total can
  // lower the count.
  const uint64_t total = Field(boot, boot_field::kTotalSectors, 8) / sectorsPerCluster;
  if (total != 0) clusters = std::min(clusters, total);
  return clusters;
}

uint64_t DescribedVolumeClusters(const BootSector& boot, int64_t deviceBytes) {
  const uint64_t sectorsPerCluster = SectorsPerClusterOf(boot);
  const uint64_t clusterBytes = sectorsPerCluster * BytesPerSectorOf(boot);
  if (clusterBytes == 0) return 0;
  const uint64_t total = Field(boot, boot_field::kTotalSectors, 8) / sectorsPerCluster;
  if (total == 0) return VolumeClustersOf(boot, deviceBytes);
  // The device size is ignored unless the field is zero, so an image cut short still reports what
  // its boot sector claims, capped at the largest offset.
  return std::min(kMaxVolumeOffset / clusterBytes, total);
}

int64_t DescribedVolumeBytes(const BootSector& boot) {
  const uint64_t sectorBytes = BytesPerSectorOf(boot);
  const uint64_t total = Field(boot, boot_field::kTotalSectors, 8);
  if (sectorBytes == 0) return 0;
  // Capping the sector count before multiplying keeps the product no larger than kMaxVolumeOffset.
  return static_cast<int64_t>(std::min(total, kMaxVolumeOffset / sectorBytes) * sectorBytes);
}

int64_t MftOffsetOf(const BootSector& boot) {
  const uint64_t offset =
      Field(boot, boot_field::kMftCluster, 8) * BytesPerSectorOf(boot) * SectorsPerClusterOf(boot);
  return static_cast<int64_t>(offset);
}

uint64_t VolumeSerialOf(const BootSector& boot) {
  return Field(boot, boot_field::kSerialNumber, 8);
}

std::string HexText(uint64_t value, int minDigits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The do/while emits at least one digit, so 0 gives "0" before padding. Example: HexText(0x1A,
  // 4) is "001A".
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(text.size()) < minDigits) text.insert(0, minDigits - text.size(), '0');
  return text;
}

std::string SerialText(uint64_t serial) { return HexText(serial, 8); }

std::string LocationText(int64_t byteOffset) {
  return "0x" + HexText(static_cast<uint64_t>(byteOffset), 2);
}

VolumeSummaryTexts SummaryTextsOf(const BootSector& boot, const std::string& volumeLabel) {
  return {"驱动器名称: " + volumeLabel, "序号: " + SerialText(VolumeSerialOf(boot)),
          "大小 : " + std::to_string(VolumeSizeMB(boot)) + " MB",
          "MFT位置 : " + LocationText(MftOffsetOf(boot))};
}

std::optional<int64_t> ParseLocationText(std::string_view text) {
  // At most 16 digits follow the prefix, so the shifts below lose no bits. A 16-digit value from
  // 0x8000000000000000 up is then refused as above INT64_MAX.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text.substr(2)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace tovrin

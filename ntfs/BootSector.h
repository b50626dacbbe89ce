#pragma once

// The NTFS boot sector: the test that tells NTFS from anything else, the
// volume geometry, size, MFT position and serial, and the summary texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ntfs/Geometry.h"
#include "ntfs/Volume.h"

namespace tovrin {

inline constexpr size_t kBootSectorSize = 512;
using BootSector = std::array<uint8_t, kBootSectorSize>;

namespace boot_field {
inline constexpr size_t kOemId = 3;               // "NTFS" in bytes 3-6
inline constexpr size_t kBytesPerSector = 11;     // u16
inline constexpr size_t kSectorsPerCluster = 13;  // u8, count or 2^(256 - byte)
inline constexpr size_t kTotalSectors = 40;       // i64
inline constexpr size_t kMftCluster = 48;         // i64
inline constexpr size_t kClustersPerRecord = 64;  // u32, count or 2^((256 - v) mod 32)
inline constexpr size_t kSerialNumber = 72;       // u64
}  // namespace boot_field

// The largest cluster or file record Windows formats.
inline constexpr uint32_t kMaxUnitSize = 2 * 1024 * 1024;

// Zero-filled 512 bytes, then one read at offset 0 (a failed read leaves zeros).
BootSector ReadBootSector(VolumeHandle volume);
// Bytes 3-6 are exactly "NTFS".
bool IsNtfsBootSector(const BootSector& boot);
// Bytes 3-6 taken one character each (what the drive probe compares with "NTFS").
std::string BootSignatureText(const BootSector& boot);

uint32_t BytesPerSectorOf(const BootSector& boot);
// The sectors-per-cluster byte: a count up to 0x80, above it 2^(256 - byte);
// 0 when that power does not fit 32 bits.
uint32_t SectorsPerClusterOf(const BootSector& boot);
// The four geometry fields, 32 bits wide, record size from bytes 64-67.
// nullopt when the geometry is impossible: zero sector size, cluster or record
// size of 0 or beyond 2 MiB, a record smaller than a sector. Such a volume is
// treated as not NTFS.
std::optional<TDISK_INFORMATION> DeriveGeometry(const BootSector& boot);
// Total sectors x bytes per sector / 1024 / 1024, truncating; the count is
// taken unsigned and the product never wraps, so the size is never negative.
int64_t VolumeSizeMB(const BootSector& boot);
// The clusters the volume holds: its total sectors in whole clusters, never
// more than the device or image holds when its size is known (deviceBytes
// >= 0; a partial last cluster there still counts). Only the device size when
// the total sectors field is zero; every cluster a byte offset can reach when
// neither is known. 0 for an impossible geometry.
uint64_t VolumeClustersOf(const BootSector& boot, int64_t deviceBytes);
// The clusters the volume holds by its boot sector: its total sectors in
// whole clusters, however few of them a device or image cut short holds
// (what lies past its end cannot be read, but is the volume's). As
// VolumeClustersOf when the total sectors field is zero.
uint64_t DescribedVolumeClusters(const BootSector& boot, int64_t deviceBytes);
// The volume's bytes by its boot sector (total sectors x bytes per sector,
// never past the largest byte offset); 0 when the field is zero.
int64_t DescribedVolumeBytes(const BootSector& boot);
// MFT cluster x bytes per sector x sectors per cluster (decoded), 64-bit wrap.
int64_t MftOffsetOf(const BootSector& boot);
uint64_t VolumeSerialOf(const BootSector& boot);

// Upper-case hexadecimal, zero-padded to at least minDigits digits.
std::string HexText(uint64_t value, int minDigits);
// Serial text: at least 8 digits, otherwise exactly its significant digits.
std::string SerialText(uint64_t serial);
// "0x" + HexText(offset, 2): a record location text.
std::string LocationText(int64_t byteOffset);
// The summary lines of a volume, as its labels show them before a scan and
// tovrin-cli info prints them: drive name (the volume label), serial, size
// in MB, MFT location.
struct VolumeSummaryTexts {
  std::string name;
  std::string serial;
  std::string size;
  std::string mftLocation;
};
VolumeSummaryTexts SummaryTextsOf(const BootSector& boot, const std::string& volumeLabel);

// Parses a location text: "0x" (or "0X") then 1-16 hex digits of either case;
// nullopt for anything else, and for a value beyond the signed 64-bit range.
std::optional<int64_t> ParseLocationText(std::string_view text);

}  // namespace tovrin

#pragma once

// The NTFS reading core: volume access, boot sector and geometry, file record
// fixup, attribute lookup, data runs and the map of the MFT's own extents.
// Plain C++; knows nothing of Qt. Every routine takes on-disk bytes as hostile
// and reports trouble through its result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/Geometry.h"

namespace tovrin {

// ---------------------------------------------------------------- buffers

// A growable byte buffer with its own 32-bit signed length.
class TDynamicCharArray {
 public:
  int32_t Length() const;
  // n > 0 keeps the first min(old, n) bytes and zero-fills the rest; n == 0
  // empties the buffer; n < 0 or no memory: false and the buffer is unchanged.
  bool SetLength(int32_t n);
  void Clear();
  // Clamps index and count to the source as the range copy always has; never
  // fails for out-of-range arguments.
  static TDynamicCharArray CopyRange(const TDynamicCharArray& source, int64_t index, int64_t count);
  uint8_t* Data();
  const uint8_t* Data() const;
  std::span<uint8_t> Bytes();
  std::span<const uint8_t> Bytes() const;
  // Callers keep the index inside the length.
  uint8_t& operator[](int32_t index);
  uint8_t operator[](int32_t index) const;

 private:
  std::vector<uint8_t> bytes_;
};

// ---------------------------------------------------------- volume access

// A volume is named by its path: a block device or an image file.
using VolumeHandle = int;
inline constexpr VolumeHandle kInvalidVolume = -1;

// Opens an existing volume read-only (never creates); kInvalidVolume on failure.
VolumeHandle OpenVolume(const std::string& path);
// Sets the position of the next ReadVolume; a handle keeps its position.
void SeekVolume(VolumeHandle volume, int64_t position);
// Reads up to count bytes at the position and advances it. Loops over short
// reads until count or end of volume; returns the bytes read, -1 on error.
// Bytes not read are left as they were.
int64_t ReadVolume(VolumeHandle volume, void* buffer, int64_t count);
void CloseVolume(VolumeHandle volume);
// Positioned read that does not move the handle's position (pread); same
// result rule as ReadVolume.
int64_t ReadVolumeAt(VolumeHandle volume, int64_t position, void* buffer, int64_t count);
// Size of the volume in bytes (image file size or block device size); -1 when unknown.
int64_t VolumeByteSize(VolumeHandle volume);

// Closes the volume when it leaves scope.
class VolumeFile {
 public:
  explicit VolumeFile(const std::string& path) : handle_(OpenVolume(path)) {}
  ~VolumeFile() {
    if (handle_ != kInvalidVolume) CloseVolume(handle_);
  }
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;
  bool IsOpen() const { return handle_ != kInvalidVolume; }
  VolumeHandle Handle() const { return handle_; }

 private:
  VolumeHandle handle_;
};

// ----------------------------------------------------- boot sector, geometry

inline constexpr size_t kBootSectorSize = 512;
using BootSector = std::array<uint8_t, kBootSectorSize>;

// Zero-filled 512 bytes, then one read at offset 0 (a failed read leaves zeros).
BootSector ReadBootSector(VolumeHandle volume);
// Bytes 3-6 are exactly "NTFS".
bool IsNtfsBootSector(const BootSector& boot);
// Bytes 3-6 taken one character each (what the drive probe compares with "NTFS").
std::string BootSignatureText(const BootSector& boot);

uint32_t BytesPerSectorOf(const BootSector& boot);
// The sectors-per-cluster byte: a count up to 0x80, above it 2^(256 - byte).
uint32_t SectorsPerClusterOf(const BootSector& boot);
// The four geometry fields, 32 bits wide, record size from bytes 64-67.
// nullopt when the geometry is impossible: zero sector size, cluster or record
// size of 0 or beyond 2 MiB, a record smaller than a sector. Such a volume is
// treated as not NTFS.
std::optional<TDISK_INFORMATION> DeriveGeometry(const BootSector& boot);
// Total sectors x bytes per sector / 1024 / 1024 (64-bit signed, truncating).
int64_t VolumeSizeMB(const BootSector& boot);
// MFT cluster x bytes per sector x sectors per cluster (decoded), 64-bit wrap.
int64_t MftOffsetOf(const BootSector& boot);
uint64_t VolumeSerialOf(const BootSector& boot);

// Upper-case hexadecimal, zero-padded to at least minDigits digits.
std::string HexText(uint64_t value, int minDigits);
// Serial text: at least 8 digits, otherwise exactly its significant digits.
std::string SerialText(uint64_t serial);
// "0x" + HexText(offset, 2): a record location text.
std::string LocationText(int64_t byteOffset);
// Parses a location text: "0x" (or "0X") then 1-16 hex digits of either case;
// nullopt for anything else.
std::optional<int64_t> ParseLocationText(std::string_view text);

// The volume label from the volume's own $Volume record (record 3, attribute
// 0x60), as UTF-8; empty when it cannot be had or the volume has none.
std::string GetDriveVolumeName(const std::string& volumePath);

// --------------------------------------------------------- file records

namespace record_field {
inline constexpr size_t kSignature = 0;              // "FILE"
inline constexpr size_t kUpdateSequenceOffset = 4;   // u16
inline constexpr size_t kUpdateSequenceCount = 6;    // u16
inline constexpr size_t kFirstAttributeOffset = 20;  // u16
inline constexpr size_t kRecordFlags = 22;           // u16
}  // namespace record_field

namespace attribute_field {
inline constexpr size_t kTypeCode = 0;           // u32
inline constexpr size_t kAttributeLength = 4;    // u32
inline constexpr size_t kNonResidentFlag = 8;    // u8
inline constexpr size_t kAttributeFlags = 12;    // u16
inline constexpr size_t kValueLength = 16;       // u32, resident
inline constexpr size_t kValueOffset = 20;       // u16, resident
inline constexpr size_t kFirstVcn = 16;          // i64, non-resident
inline constexpr size_t kLastVcn = 24;           // i64, non-resident
inline constexpr size_t kRunsOffset = 32;        // u16, non-resident
inline constexpr size_t kRealSize = 48;          // i64, non-resident
inline constexpr size_t kCreationTime = 24;      // u64, standard information
inline constexpr size_t kModificationTime = 32;  // u64, standard information
inline constexpr size_t kNameLength = 88;        // u8, file name
inline constexpr size_t kNameSpace = 89;         // u8, file name
inline constexpr size_t kName = 90;              // UTF-16LE, file name
}  // namespace attribute_field

inline constexpr uint32_t kStandardInformation = 0x10;
inline constexpr uint32_t kAttributeList = 0x20;
inline constexpr uint32_t kFileName = 0x30;
inline constexpr uint32_t kVolumeName = 0x60;
inline constexpr uint32_t kData = 0x80;
inline constexpr uint32_t kEndOfAttributes = 0xFFFFFFFF;

// Checks the "FILE" signature and undoes the update sequence of every sector.
// False (and the record is discarded by callers) when the signature is wrong,
// a sector fails the test, the array or the sectors it names do not fit, or
// BytesPerSector is 0.
bool FixupRecord(TDynamicCharArray& record, const TDISK_INFORMATION& geometry);
bool FixupRecord(std::span<uint8_t> record, const TDISK_INFORMATION& geometry);

// The first attribute of the wanted type (for file names with SkipDosNames,
// the first whose name space is not DOS-only), copied into result, cut at the
// end of the record; result empty when none, or when the walk meets a zero
// length, leaves the record, or a header field lies outside the buffer.
void FindAttribute(const TDynamicCharArray& record, uint32_t typeCode, bool SkipDosNames,
                   TDynamicCharArray& result);
// The same walk over a span; the found attribute as a sub-span of record.
std::span<const uint8_t> FindAttributeSpan(std::span<const uint8_t> record, uint32_t typeCode,
                                           bool SkipDosNames);

// Bounds-checked little-endian field reads: nullopt when the field does not
// lie wholly inside the bytes.
std::optional<uint8_t> ReadU8(std::span<const uint8_t> bytes, size_t offset);
std::optional<uint16_t> ReadU16(std::span<const uint8_t> bytes, size_t offset);
std::optional<uint32_t> ReadU32(std::span<const uint8_t> bytes, size_t offset);
std::optional<uint64_t> ReadU64(std::span<const uint8_t> bytes, size_t offset);
std::optional<int64_t> ReadI64(std::span<const uint8_t> bytes, size_t offset);

// ------------------------------------------------------------ data runs

struct DataRun {
  uint64_t clusterCount = 0;
  int64_t firstCluster = 0;  // volume cluster number; meaningless when sparse
  bool sparse = false;       // offset 0: not stored, reads as zeros
};

// Decodes a run list (the bytes from RunsOffset to the attribute's end).
// Signed offsets after the first run. False when a field is wider than 8
// bytes, a field reaches past the bytes, or the running cluster number
// overflows or goes negative; runs decoded before the fault are kept in runs.
// A list that ends without a 0 header byte ends at the end of the bytes.
bool DecodeDataRuns(std::span<const uint8_t> runList, std::vector<DataRun>& runs);

// The run list of a non-resident attribute (copy as given by FindAttribute):
// decodes from RunsOffset; false when the attribute is resident or malformed.
bool DecodeAttributeRuns(std::span<const uint8_t> attribute, std::vector<DataRun>& runs);

// ------------------------------------------------------- the MFT's extents

// Where each MFT record lies on the volume: record 0's $DATA run list, and
// where an attribute list in record 0 continues it in extension records,
// those runs too, in VCN order.
class MftLayout {
 public:
  // Reads record 0 at mftOffset. False with a one-line reason in error when
  // record 0 cannot be read, fails its fixup, or has no usable $DATA.
  bool Load(VolumeHandle volume, const TDISK_INFORMATION& geometry, int64_t mftOffset,
            std::string* error);
  // Record 0's own $DATA attribute (copy): AttributeFlags, FirstVcn, LastVcn.
  const TDynamicCharArray& Record0Data() const;
  // Clusters the whole run list maps: last VCN of all $DATA pieces - first + 1.
  int64_t DataSpanClusters() const;
  // Byte offset of record i on the volume; -1 when the record is not mapped
  // (beyond the runs, in a sparse run) or is split across two extents.
  int64_t RecordOffset(uint64_t record) const;
  // How many records from `record` on lie back to back on the volume (>= 1
  // when RecordOffset(record) >= 0, else 0): the walk reads them in one go.
  uint64_t ContiguousRecords(uint64_t record) const;
  const std::vector<DataRun>& Runs() const;

 private:
  std::vector<DataRun> runs_;
  TDynamicCharArray record0Data_;
  TDISK_INFORMATION geometry_{};
  int64_t dataSpan_ = 0;
};

// Name text helpers: UTF-16 code units as recorded, and a UTF-8 form with
// unpaired surrogates replaced by U+FFFD.
std::u16string ReadUtf16(std::span<const uint8_t> bytes, size_t offset, size_t codeUnits);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace tovrin

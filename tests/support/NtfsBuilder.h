#pragma once

// Crafted NTFS bytes for tests: boot sectors with chosen fields, FILE records
// with chosen attributes (standard information, file names in any name space,
// resident and non-resident values with run lists, attribute lists), the
// update sequence applied as a volume stores it, and whole in-memory volume
// images written to a temporary file.
//
//   auto record = MakeFileRecord({.recordNumber = 64, .attributes = {
//       StandardInformation(1, 2), FileName(u"a.txt", 1),
//       NonResidentAttribute(kData, EncodeRuns({{2, 100}}), 0, 1, 5000)}});
//   VolumeImage image(1 << 20);
//   image.Put(0, MakeBootSector({}));
//   TempFile file = image.WriteTempFile();   // removed when `file` goes

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/uNTFS.h"

namespace tovrin::test {

using Bytes = std::vector<uint8_t>;

// "21 18 34 56 00" (blanks optional) -> bytes.
Bytes HexBytes(std::string_view hex);
// Writes value little-endian over `width` bytes at offset, growing bytes if needed.
void PutLE(Bytes& bytes, size_t offset, uint64_t value, size_t width);

struct BootSectorFields {
  std::string oem = "NTFS    ";  // bytes 3-10
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 8;  // the raw byte: a count, or 0xF4 for 2^12
  int64_t totalSectors = 32767;
  int64_t mftCluster = 4;
  uint32_t clustersPerRecord = 0xF6;  // bytes 64-67
  uint64_t serial = 0x1234ABCD5678EF90;
};
BootSector MakeBootSector(const BootSectorFields& fields);

// A run list with the smallest fields, signed offsets after the first run,
// sparse runs without an offset field, ended by a 0 byte.
Bytes EncodeRuns(const std::vector<DataRun>& runs);

// Attributes, each with its 8-byte aligned header and AttributeLength. A
// file name's parent is a record number (sequence number 1) or, with a
// sequence number in its top 16 bits, a whole reference.
Bytes StandardInformation(uint64_t created, uint64_t modified);
Bytes FileName(std::u16string_view name, uint8_t nameSpace, uint64_t parentRecord = 5,
               uint64_t realSize = 0);
Bytes ResidentAttribute(uint32_t type, std::span<const uint8_t> value,
                        std::u16string_view name = u"");
Bytes NonResidentAttribute(uint32_t type, std::span<const uint8_t> runList, int64_t firstVcn,
                           int64_t lastVcn, int64_t realSize, uint16_t flags = 0,
                           std::u16string_view name = u"");
struct AttributeListEntry {
  uint32_t type = kData;
  uint64_t startingVcn = 0;
  uint64_t record = 0;  // low 48 bits of the segment reference
  std::u16string name;
  uint16_t id = 0;  // the attribute id the entry names (header bytes 14-15)
};
// The value of an $ATTRIBUTE_LIST; wrap it with ResidentAttribute(kAttributeList, ...).
Bytes AttributeListValue(const std::vector<AttributeListEntry>& entries);

struct FileRecordSpec {
  uint32_t size = 1024;
  uint16_t bytesPerSector = 512;
  uint16_t flags = 0;  // 0 deleted file, 1 in use, 2 directory
  uint16_t updateSequenceNumber = 0x0042;
  uint32_t recordNumber = 0;
  std::vector<Bytes> attributes;
  uint64_t baseRecord = 0;    // an extension record's base record
  uint16_t sequence = 1;      // the record's sequence number
  uint16_t baseSequence = 1;  // the sequence number its base reference names
};
// Header, update sequence array at 0x30, the attributes, the end marker,
// then the update sequence applied.
Bytes MakeFileRecord(const FileRecordSpec& spec);
// Moves the last two bytes of every sector into the array at
// UpdateSequenceOffset and puts the sequence number there instead.
void ApplyUpdateSequence(Bytes& record, uint16_t bytesPerSector, uint16_t sequenceNumber);

// A file removed when the object goes.
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A volume image in memory.
class VolumeImage {
 public:
  explicit VolumeImage(size_t size) : bytes_(size, 0) {}
  void Put(uint64_t offset, std::span<const uint8_t> bytes);
  Bytes& Data() { return bytes_; }
  // Writes the image to a new file under the temporary directory.
  TempFile WriteTempFile() const;

 private:
  Bytes bytes_;
};

// A volume of `size` zero bytes but for a boot sector with these fields, as a
// temporary file: what the tools make of a volume they cannot go further in.
TempFile BootSectorOnlyImage(const BootSectorFields& fields, size_t size = 1 << 16);

}  // namespace tovrin::test

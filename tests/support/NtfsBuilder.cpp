/*
 * Writes NTFS structures byte by byte for tests: boot sectors, data run lists, resident and
 * non-resident attributes, attribute list values, and whole file records with their update
 * sequence applied. It also provides an in-memory volume that is written to a temporary file,
 * which is deleted when its TempFile goes. Every multi-byte field goes through PutLE, which grows
 * the buffer as needed, so builders can write at any offset. MakeFileRecord copies ready-made
 * attribute bytes, so attributes are built before it is called.
 */
#include "tests/support/NtfsBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tovrin::test {

namespace {

// Rounds up to a multiple of 8: 25 gives 32 and 24 stays 24.
size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }

void PutName(Bytes& bytes, size_t offset, std::u16string_view name) {
  // Each UTF-16 code unit is written little-endian in two bytes, with no terminator.
  for (size_t i = 0; i < name.size(); ++i) PutLE(bytes, offset + 2 * i, name[i], 2);
}

// Minimal bytes that hold value as a two's-complement (signed) or plain number.
size_t WidthOf(int64_t value, bool isSigned) {
  for (size_t width = 1; width < 8; ++width) {
    // A signed width w covers -2^(8w-1) up to 2^(8w-1)-1. So 200 needs two bytes signed but one
    // unsigned, and -1 fits one signed byte. A negative value asked for unsigned matches no width
    // and gets 8.
    const int64_t limit = int64_t{1} << (8 * width - (isSigned ? 1 : 0));
    if (isSigned ? (value >= -limit && value < limit) : (value >= 0 && value < limit)) return width;
  }
  return 8;
}

}  // namespace

Bytes HexBytes(std::string_view hex) {
  Bytes bytes;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  // Spaces are dropped before digits are paired, so "0A 1b" gives 0x0A 0x1B; a lone final digit is
  // ignored.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

void PutLE(Bytes& bytes, size_t offset, uint64_t value, size_t width) {
  if (bytes.size() < offset + width) bytes.resize(offset + width);
  // Low byte first; bits above width are dropped, so width 1 with 0x1234 stores 0x34.
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

BootSector MakeBootSector(const BootSectorFields& fields) {
  Bytes bytes(kBootSectorSize, 0);
  bytes[0] = 0xEB;
  bytes[1] = 0x52;
  bytes[2] = 0x90;
  // OEM text is copied up to 8 characters; shorter text leaves the remaining bytes zero.
  for (size_t i = 0; i < 8 && i < fields.oem.size(); ++i) bytes[3 + i] = fields.oem[i];
  PutLE(bytes, boot_field::kBytesPerSector, fields.bytesPerSector, 2);
  bytes[boot_field::kSectorsPerCluster] = fields.sectorsPerCluster;
  PutLE(bytes, boot_field::kTotalSectors, static_cast<uint64_t>(fields.totalSectors), 8);
  PutLE(bytes, boot_field::kMftCluster, static_cast<uint64_t>(fields.mftCluster), 8);
  PutLE(bytes, 56, 2, 8);  // $MFTMirr cluster
  PutLE(bytes, boot_field::kClustersPerRecord, fields.clustersPerRecord, 4);
  PutLE(bytes, 68, 1, 4);  // clusters per index block
  PutLE(bytes, boot_field::kSerialNumber, fields.serial, 8);
  bytes[510] = 0x55;
  bytes[511] = 0xAA;
  BootSector boot;
  std::copy(bytes.begin(), bytes.end(), boot.begin());
  return boot;
}

Bytes EncodeRuns(const std::vector<DataRun>& runs) {
  Bytes out;
  int64_t previous = 0;
  bool first = true;
  // Each run gets a header byte (length width in the low nibble, offset width in the high nibble),
  // then the length, then the offset as a change from the previous non-sparse run's first cluster.
  // A sparse run has offset width 0 and leaves previous unchanged. The first offset is sized
  // unsigned, later ones signed. Example: 100 clusters at 0x30 then 16 at 0x20 gives 11 64 30, 11
  // 10 F0, 00.
  for (const DataRun& run : runs) {
    const size_t lengthWidth = WidthOf(static_cast<int64_t>(run.clusterCount), false);
    size_t offsetWidth = 0;
    int64_t delta = 0;
    if (!run.sparse) {
      delta = run.firstCluster - previous;
      offsetWidth = WidthOf(delta, !first);
      previous = run.firstCluster;
      first = false;
    }
    const size_t at = out.size();
    out.push_back(static_cast<uint8_t>(lengthWidth | (offsetWidth << 4)));
    PutLE(out, at + 1, run.clusterCount, lengthWidth);
    PutLE(out, at + 1 + lengthWidth, static_cast<uint64_t>(delta), offsetWidth);
  }
  out.push_back(0);
  return out;
}

namespace {

// An attribute of `length` bytes (8-byte aligned) with the header fields both
// kinds share filled in, the name at nameOffset.
Bytes AttributeHeader(uint32_t type, size_t length, bool nonResident, std::u16string_view name,
                      size_t nameOffset) {
  // The length field records the rounded size, so a 27-byte attribute both takes and claims 32
  // bytes; the name length counts UTF-16 units.
  Bytes bytes(Align8(length), 0);
  PutLE(bytes, attribute_field::kTypeCode, type, 4);
  PutLE(bytes, attribute_field::kAttributeLength, bytes.size(), 4);
  bytes[attribute_field::kNonResidentFlag] = nonResident ? 1 : 0;
  bytes[attribute_field::kAttributeNameLength] = static_cast<uint8_t>(name.size());
  PutLE(bytes, 10, nameOffset, 2);  // name offset
  PutName(bytes, nameOffset, name);
  return bytes;
}

}  // namespace

Bytes ResidentAttribute(uint32_t type, std::span<const uint8_t> value, std::u16string_view name) {
  // The name goes right after the 24-byte header and the value at the next multiple of 8: a
  // 4-character name puts the value at 32, no name at 24.
  const size_t valueOffset = Align8(24 + 2 * name.size());
  Bytes bytes = AttributeHeader(type, valueOffset + value.size(), false, name, 24);
  PutLE(bytes, attribute_field::kValueLength, value.size(), 4);
  PutLE(bytes, attribute_field::kValueOffset, valueOffset, 2);
  std::copy(value.begin(), value.end(), bytes.begin() + static_cast<ptrdiff_t>(valueOffset));
  return bytes;
}

Bytes NonResidentAttribute(uint32_t type, std::span<const uint8_t> runList, int64_t firstVcn,
                           int64_t lastVcn, int64_t realSize, uint16_t flags,
                           std::u16string_view name) {
  // The header here is 64 bytes, and the run list starts at the next multiple of 8 after the name.
  // realSize fills the allocated, real and initialized size fields alike.
  const size_t runsOffset = Align8(64 + 2 * name.size());
  Bytes bytes = AttributeHeader(type, runsOffset + runList.size(), true, name, 64);
  PutLE(bytes, attribute_field::kAttributeFlags, flags, 2);
  PutLE(bytes, attribute_field::kFirstVcn, static_cast<uint64_t>(firstVcn), 8);
  PutLE(bytes, attribute_field::kLastVcn, static_cast<uint64_t>(lastVcn), 8);
  PutLE(bytes, attribute_field::kRunsOffset, runsOffset, 2);
  PutLE(bytes, 40, static_cast<uint64_t>(realSize), 8);  // allocated size (approximate)
  PutLE(bytes, attribute_field::kRealSize, static_cast<uint64_t>(realSize), 8);
  PutLE(bytes, attribute_field::kInitializedSize, static_cast<uint64_t>(realSize), 8);
  std::copy(runList.begin(), runList.end(), bytes.begin() + static_cast<ptrdiff_t>(runsOffset));
  return bytes;
}

Bytes StandardInformation(uint64_t created, uint64_t modified) {
  // created goes at offset 0 and modified at 8, 16 and 24; the rest of the 48 bytes stays zero.
  Bytes value(48, 0);
  PutLE(value, 0, created, 8);
  PutLE(value, 8, modified, 8);
  PutLE(value, 16, modified, 8);
  PutLE(value, 24, modified, 8);
  return ResidentAttribute(kStandardInformation, value);
}

Bytes FileName(std::u16string_view name, uint8_t nameSpace, uint64_t parentRecord,
               uint64_t realSize) {
  Bytes value(66 + 2 * name.size(), 0);
  // A parent given without anything in its top 16 bits gets sequence 1, so parent 5 is stored as 5
  // | 1<<48. A parent that already carries a sequence is stored unchanged.
  const bool whole = (parentRecord >> 48) != 0;
  PutLE(value, 0, whole ? parentRecord : parentRecord | (uint64_t{1} << 48), 8);
  PutLE(value, 40, realSize, 8);
  PutLE(value, 48, realSize, 8);
  value[64] = static_cast<uint8_t>(name.size());
  value[65] = nameSpace;
  PutName(value, 66, name);
  return ResidentAttribute(kFileName, value);
}

Bytes AttributeListValue(const std::vector<AttributeListEntry>& entries) {
  Bytes out;
  for (const AttributeListEntry& entry : entries) {
    const size_t at = out.size();
    // Each entry is 26 bytes plus the name, rounded up to 8, so an unnamed entry takes 32. Every
    // record reference gets sequence 1: record 20 is stored as 20 | 1<<48.
    const size_t length = Align8(26 + 2 * entry.name.size());
    out.resize(at + length, 0);
    PutLE(out, at + 0, entry.type, 4);
    PutLE(out, at + 4, length, 2);
    out[at + 6] = static_cast<uint8_t>(entry.name.size());
    out[at + 7] = 26;
    PutLE(out, at + 8, entry.startingVcn, 8);
    PutLE(out, at + 16, entry.record | (uint64_t{1} << 48), 8);
    PutLE(out, at + 24, entry.id, 2);
    PutName(out, at + 26, entry.name);
  }
  return out;
}

void ApplyUpdateSequence(Bytes& record, uint16_t bytesPerSector, uint16_t sequenceNumber) {
  // The array offset and count come from the record header. Slot 0 gets sequenceNumber, and for
  // each i from 1 to n-1 the last two bytes of sector i move into slot i and are replaced by
  // sequenceNumber. For a 1024-byte record with 512-byte sectors, n is 3, so bytes 510-511 and
  // 1022-1023 move.
  const size_t u = record[4] | (record[5] << 8);
  const size_t n = record[6] | (record[7] << 8);
  PutLE(record, u, sequenceNumber, 2);
  for (size_t i = 1; i < n; ++i) {
    const size_t e = i * bytesPerSector;
    record[u + 2 * i] = record[e - 2];
    record[u + 2 * i + 1] = record[e - 1];
    PutLE(record, e - 2, sequenceNumber, 2);
  }
}

Bytes MakeFileRecord(const FileRecordSpec& spec) {
  Bytes record(spec.size, 0);
  const size_t sequenceCount = spec.size / spec.bytesPerSector + 1;
  // The update sequence array at 0x30 has one 2-byte slot per sector plus one, and attributes
  // start at the next multiple of 8. For 1024 bytes with 512-byte sectors, that is 3 slots: 0x36,
  // rounded up to 0x38.
  const size_t firstAttribute = Align8(0x30 + 2 * sequenceCount);
  record[0] = 'F';
  record[1] = 'I';
  record[2] = 'L';
  record[3] = 'E';
  PutLE(record, record_field::kUpdateSequenceOffset, 0x30, 2);
  PutLE(record, record_field::kUpdateSequenceCount, sequenceCount, 2);
  PutLE(record, 16, spec.sequence, 2);
  PutLE(record, 18, 1, 2);  // link count
  PutLE(record, record_field::kFirstAttributeOffset, firstAttribute, 2);
  PutLE(record, record_field::kRecordFlags, spec.flags, 2);
  PutLE(record, 28, spec.size, 4);  // bytes allocated
  PutLE(record, 44, spec.recordNumber, 4);
  // The base reference is written only for a nonzero baseRecord, with baseSequence in its top 16
  // bits.
  if (spec.baseRecord != 0)
    PutLE(record, 32, spec.baseRecord | (uint64_t{spec.baseSequence} << 48), 8);
  size_t p = firstAttribute;
  for (const Bytes& attribute : spec.attributes) {
    // The extra 8 bytes keep room for the end marker that bytes in use counts below; attributes
    // that do not fit throw instead of being cut off.
    if (p + attribute.size() + 8 > spec.size) throw std::length_error("attributes overflow record");
    std::copy(attribute.begin(), attribute.end(), record.begin() + static_cast<ptrdiff_t>(p));
    p += attribute.size();
  }
  PutLE(record, p, kEndOfAttributes, 4);
  PutLE(record, 24, p + 8, 4);  // bytes in use
  // This step must come last: it saves and replaces each sector's final two bytes, so a field
  // written there afterwards would not be in the saved copy.
  ApplyUpdateSequence(record, spec.bytesPerSector, spec.updateSequenceNumber);
  return record;
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) {
  // Clearing the source path means only one object ever unlinks the file.
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file this object owned is unlinked before it takes the other's; the self-check keeps a
    // self-assignment from deleting its own file.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

void VolumeImage::Put(uint64_t offset, std::span<const uint8_t> bytes) {
  // Writing past the end grows the image, and any gap before offset is zero-filled.
  if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<ptrdiff_t>(offset));
}

TempFile VolumeImage::WriteTempFile() const {
  const char* dir = std::getenv("TMPDIR");
  // Uses TMPDIR when it is set and non-empty, else /tmp; mkstemp creates the file and fills in the
  // XXXXXX.
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tovrin-volume-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary volume file");
  // TempFile takes the path before writing starts, so a throw on a failed write unlinks the
  // partial file.
  TempFile file(path);
  size_t done = 0;
  while (done < bytes_.size()) {
    const ssize_t wrote = ::write(fd, bytes_.data() + done, bytes_.size() - done);
    if (wrote <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write the temporary volume file");
    }
    done += static_cast<size_t>(wrote);
  }
  ::close(fd);
  return file;
}

// The image is size bytes, all zero except the boot sector at offset 0.
TempFile BootSectorOnlyImage(const BootSectorFields& fields, size_t size) {
  VolumeImage image(size);
  image.Put(0, MakeBootSector(fields));
  return image.WriteTempFile();
}

}  // namespace tovrin::test

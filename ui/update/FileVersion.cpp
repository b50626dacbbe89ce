#include "ui/update/FileVersion.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ntfs/uNTFS.h"

namespace tovrin {

namespace {

// The file is someone's input: every table and note is bounded before it is read.
constexpr uint64_t kMaxTableBytes = 1 << 20;
constexpr uint64_t kMaxNoteBytes = 64 << 10;
constexpr uint32_t kShtNote = 7;
constexpr uint32_t kPtNote = 4;
constexpr uint32_t kVersionNoteType = 1;
constexpr char kVersionNoteName[] = "Tovrin";  // with its NUL: namesz 7

class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ElfFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  // Bytes [offset, offset + count) of the file; nullopt unless all are there.
  std::optional<std::vector<uint8_t>> Read(uint64_t offset, uint64_t count) const {
    if (fd_ < 0 || count > kMaxTableBytes || offset > static_cast<uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    std::vector<uint8_t> bytes(count);
    size_t done = 0;
    while (done < count) {
      const ssize_t n =
          ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
      if (n <= 0) return std::nullopt;
      done += static_cast<size_t>(n);
    }
    return bytes;
  }

 private:
  int fd_;
};

template <typename T>
T Swapped(T value) {
  T swapped = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    swapped = static_cast<T>((swapped << 8) | ((value >> (8 * i)) & 0xFF));
  }
  return swapped;
}

// Reads fields in the file's byte order; the little-endian readers do the
// bounds checks.
struct FieldReader {
  std::span<const uint8_t> bytes;
  bool bigEndian;

  std::optional<uint64_t> Get(size_t offset, size_t width) const {
    std::optional<uint64_t> value;
    switch (width) {
      case 2:
        if (auto v = ReadU16(bytes, offset)) value = bigEndian ? Swapped(*v) : *v;
        break;
      case 4:
        if (auto v = ReadU32(bytes, offset)) value = bigEndian ? Swapped(*v) : *v;
        break;
      case 8:
        if (auto v = ReadU64(bytes, offset)) value = bigEndian ? Swapped(*v) : *v;
        break;
    }
    return value;
  }
};

// Where the class puts the fields this reader needs.
struct ElfLayout {
  size_t headerSize, addrWidth;
  size_t phoff, shoff, phentsize, phnum, shentsize, shnum;
  size_t phType, phOffset, phSize;  // in a program header
  size_t shType, shOffset, shSize;  // in a section header
};
constexpr ElfLayout kElf32{52, 4, 28, 32, 42, 44, 46, 48, 0, 4, 16, 4, 16, 20};
constexpr ElfLayout kElf64{64, 8, 32, 40, 54, 56, 58, 60, 0, 8, 32, 4, 24, 32};

// The version in one note area, if it holds the version note.
std::optional<std::array<uint16_t, 4>> FindVersionNote(const FieldReader& notes) {
  size_t at = 0;
  while (at + 12 <= notes.bytes.size()) {
    const auto nameSize = notes.Get(at, 4);
    const auto descSize = notes.Get(at + 4, 4);
    const auto type = notes.Get(at + 8, 4);
    if (!nameSize || !descSize || !type) return std::nullopt;
    const uint64_t nameAt = at + 12;
    const uint64_t descAt = nameAt + ((*nameSize + 3) & ~uint64_t{3});
    const uint64_t next = descAt + ((*descSize + 3) & ~uint64_t{3});
    if (*nameSize > notes.bytes.size() || *descSize > notes.bytes.size() ||
        next > notes.bytes.size()) {
      return std::nullopt;
    }
    if (*type == kVersionNoteType && *nameSize == sizeof kVersionNoteName && *descSize == 8 &&
        std::equal(kVersionNoteName, kVersionNoteName + sizeof kVersionNoteName,
                   notes.bytes.begin() + static_cast<ptrdiff_t>(nameAt))) {
      std::array<uint16_t, 4> parts{};
      for (size_t i = 0; i < 4; ++i) {
        parts[i] = static_cast<uint16_t>(*notes.Get(descAt + 2 * i, 2));
      }
      return parts;
    }
    at = next;
  }
  return std::nullopt;
}

// The note areas named by one header table: (offset, size) of each entry of
// the wanted type.
std::vector<std::pair<uint64_t, uint64_t>> NoteAreas(const ElfFile& file, const FieldReader& header,
                                                     const ElfLayout& layout, size_t tableField,
                                                     size_t entSizeField, size_t countField,
                                                     size_t typeAt, size_t offsetAt, size_t sizeAt,
                                                     uint32_t noteType) {
  std::vector<std::pair<uint64_t, uint64_t>> areas;
  const auto tableOffset = header.Get(tableField, layout.addrWidth);
  const auto entrySize = header.Get(entSizeField, 2);
  const auto count = header.Get(countField, 2);
  if (!tableOffset || !entrySize || !count || *tableOffset == 0 || *count == 0) return areas;
  if (*entrySize < sizeAt + layout.addrWidth) return areas;
  const auto table = file.Read(*tableOffset, *entrySize * *count);
  if (!table) return areas;
  for (uint64_t i = 0; i < *count; ++i) {
    const FieldReader entry{std::span<const uint8_t>(*table).subspan(i * *entrySize, *entrySize),
                            header.bigEndian};
    const auto type = entry.Get(typeAt, 4);
    const auto offset = entry.Get(offsetAt, layout.addrWidth);
    const auto size = entry.Get(sizeAt, layout.addrWidth);
    if (type && offset && size && *type == noteType && *size <= kMaxNoteBytes) {
      areas.emplace_back(*offset, *size);
    }
  }
  return areas;
}

}  // namespace

std::string ReadFileVersion(const std::string& fileName) {
  const ElfFile file(fileName);
  const auto ident = file.Read(0, 64);
  if (!ident || !std::equal(ident->begin(), ident->begin() + 4,
                            "\x7F"
                            "ELF")) {
    // A file shorter than 64 bytes cannot hold a version note either.
    return kNoFileVersion;
  }
  const uint8_t elfClass = (*ident)[4];
  const uint8_t elfData = (*ident)[5];
  if ((elfClass != 1 && elfClass != 2) || (elfData != 1 && elfData != 2)) return kNoFileVersion;
  const ElfLayout& layout = elfClass == 1 ? kElf32 : kElf64;
  const FieldReader header{*ident, elfData == 2};

  auto areas = NoteAreas(file, header, layout, layout.shoff, layout.shentsize, layout.shnum,
                         layout.shType, layout.shOffset, layout.shSize, kShtNote);
  // A file stripped of its section headers still has its note segments.
  const auto segments =
      NoteAreas(file, header, layout, layout.phoff, layout.phentsize, layout.phnum, layout.phType,
                layout.phOffset, layout.phSize, kPtNote);
  areas.insert(areas.end(), segments.begin(), segments.end());

  for (const auto& [offset, size] : areas) {
    const auto notes = file.Read(offset, size);
    if (!notes) continue;
    if (const auto parts = FindVersionNote(FieldReader{*notes, header.bigEndian})) {
      return std::to_string((*parts)[0]) + "." + std::to_string((*parts)[1]) + "." +
             std::to_string((*parts)[2]) + "." + std::to_string((*parts)[3]);
    }
  }
  return kNoFileVersion;
}

}  // namespace tovrin

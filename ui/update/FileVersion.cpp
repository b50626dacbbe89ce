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

// Reads fields in the file's byte order; nothing outside the bytes.
struct FieldReader {
  std::span<const uint8_t> bytes;
  bool bigEndian;

  std::optional<uint64_t> Get(size_t offset, size_t width) const {
    if (!FitsIn(bytes.size(), offset, width)) return std::nullopt;
    if (!bigEndian) return LittleEndianUnsigned(bytes, offset, width);
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
    return value;
  }
};

// Where a header table is named in the file header, and where its entries
// keep the fields this reader needs.
struct TableLayout {
  size_t tableOffset, entrySize, count;  // in the file header
  size_t type, areaOffset, areaSize;     // in an entry
  uint32_t noteType;                     // the entry type of a note area
};

// Where the class puts the fields: section headers, then program headers.
struct ElfLayout {
  size_t addrWidth;
  TableLayout sections, segments;
};
constexpr ElfLayout kElf32{4, {32, 46, 48, 4, 16, 20, kShtNote}, {28, 42, 44, 0, 4, 16, kPtNote}};
constexpr ElfLayout kElf64{8, {40, 58, 60, 4, 24, 32, kShtNote}, {32, 54, 56, 0, 8, 32, kPtNote}};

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
// the note type.
std::vector<std::pair<uint64_t, uint64_t>> NoteAreas(const ElfFile& file, const FieldReader& header,
                                                     size_t addrWidth, const TableLayout& table) {
  std::vector<std::pair<uint64_t, uint64_t>> areas;
  const auto tableOffset = header.Get(table.tableOffset, addrWidth);
  const auto entrySize = header.Get(table.entrySize, 2);
  const auto count = header.Get(table.count, 2);
  if (!tableOffset || !entrySize || !count || *tableOffset == 0 || *count == 0) return areas;
  if (*entrySize < table.areaSize + addrWidth) return areas;
  const auto entries = file.Read(*tableOffset, *entrySize * *count);
  if (!entries) return areas;
  for (uint64_t i = 0; i < *count; ++i) {
    const FieldReader entry{std::span<const uint8_t>(*entries).subspan(i * *entrySize, *entrySize),
                            header.bigEndian};
    const auto type = entry.Get(table.type, 4);
    const auto offset = entry.Get(table.areaOffset, addrWidth);
    const auto size = entry.Get(table.areaSize, addrWidth);
    if (type && offset && size && *type == table.noteType && *size <= kMaxNoteBytes) {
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

  auto areas = NoteAreas(file, header, layout.addrWidth, layout.sections);
  // A file stripped of its section headers still has its note segments.
  const auto segments = NoteAreas(file, header, layout.addrWidth, layout.segments);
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

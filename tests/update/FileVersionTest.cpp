#include <gtest/gtest.h>

#include <unistd.h>

#include <QTemporaryDir>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ui/update/FileVersion.h"

namespace tovrin {
namespace {

// A minimal ELF file: header, one note area at 0x100, then a section header
// table (null + note) at 0x200 and a program header (PT_NOTE) at 0x300.
struct ElfShape {
  bool is64 = true;
  bool bigEndian = false;
  std::vector<uint8_t> notes;
  bool sectionHeaders = true;
  bool programHeaders = false;
  // The headers point here, but MakeElf always copies the notes to 0x100, so any other value
  // points them elsewhere.
  uint64_t noteOffset = 0x100;  // as the headers state it
  uint16_t sectionCount = 2;
  uint16_t sectionEntrySize = 0;  // 0: the class's size
  size_t truncateTo = 0;          // 0: whole file
};

// Writes the low width bytes of value at position at, growing bytes when needed: Put(b, 0, 0x0102,
// 2, true) gives 01 02, and with false it gives 02 01.
void Put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width, bool bigEndian) {
  if (bytes.size() < at + width) bytes.resize(at + width);
  for (size_t i = 0; i < width; ++i) {
    const size_t shift = 8 * (bigEndian ? width - 1 - i : i);
    bytes[at + i] = static_cast<uint8_t>(value >> shift);
  }
}

std::vector<uint8_t> Note(const std::string& nameWithNul, uint32_t type,
                          const std::vector<uint16_t>& parts, bool bigEndian) {
  std::vector<uint8_t> note;
  // Note layout: name size, description size and type as 4-byte words, then the name and the
  // description, each padded to a multiple of 4. For VersionNote: 12 + 7 name bytes = 19, padded
  // to 20, plus 8 description bytes = 28.
  Put(note, 0, nameWithNul.size(), 4, bigEndian);
  Put(note, 4, parts.size() * 2, 4, bigEndian);
  Put(note, 8, type, 4, bigEndian);
  note.insert(note.end(), nameWithNul.begin(), nameWithNul.end());
  // Rounds up to a multiple of 4: (19 + 3) & ~3 = 20.
  note.resize((note.size() + 3) & ~size_t{3});
  for (uint16_t part : parts) Put(note, note.size(), part, 2, bigEndian);
  note.resize((note.size() + 3) & ~size_t{3});
  return note;
}

std::vector<uint8_t> VersionNote(bool bigEndian = false) {
  // The size 7 keeps the closing NUL in the name; the description is four 16-bit parts, read back
  // as 1.2.3.4.
  return Note(std::string("Tovrin", 7), 1, {1, 2, 3, 4}, bigEndian);
}

std::vector<uint8_t> MakeElf(const ElfShape& shape) {
  const bool be = shape.bigEndian;
  const size_t addr = shape.is64 ? 8 : 4;
  // Identification: the magic, class 2 for 64-bit or 1 for 32-bit, data 2 for big-endian or 1 for
  // little-endian, and version 1.
  std::vector<uint8_t> elf = {0x7F, 'E', 'L', 'F', uint8_t(shape.is64 ? 2 : 1), uint8_t(be ? 2 : 1),
                              1};
  elf.resize(0x400);
  const size_t shEntry = shape.sectionEntrySize ? shape.sectionEntrySize : (shape.is64 ? 64 : 40);
  const size_t phEntry = shape.is64 ? 56 : 32;
  // e_phoff, e_shoff, e_phentsize, e_phnum, e_shentsize, e_shnum
  const size_t phoff = shape.is64 ? 32 : 28, shoff = shape.is64 ? 40 : 32;
  // e_phentsize sits at 54 or 42, with e_phnum, e_shentsize and e_shnum at +2, +4 and +6.
  const size_t sizes = shape.is64 ? 54 : 42;
  if (shape.programHeaders) {
    Put(elf, phoff, 0x300, addr, be);
    Put(elf, sizes, phEntry, 2, be);
    Put(elf, sizes + 2, 1, 2, be);
    Put(elf, 0x300, 4, 4, be);  // PT_NOTE
    // p_offset and p_filesz of the single program header; p_filesz sits at 32 in the 64-bit layout
    // and at 16 in the 32-bit one.
    Put(elf, 0x300 + (shape.is64 ? 8 : 4), shape.noteOffset, addr, be);
    Put(elf, 0x300 + (shape.is64 ? 32 : 16), shape.notes.size(), addr, be);
  }
  if (shape.sectionHeaders) {
    Put(elf, shoff, 0x200, addr, be);
    Put(elf, sizes + 4, shEntry, 2, be);
    Put(elf, sizes + 6, shape.sectionCount, 2, be);
    const size_t note = 0x200 + shEntry;  // entry 1; entry 0 stays null
    if (note + shEntry <= elf.size()) {
      Put(elf, note + 4, 7, 4, be);  // SHT_NOTE
      // sh_offset and sh_size of the note section.
      Put(elf, note + (shape.is64 ? 24 : 16), shape.noteOffset, addr, be);
      Put(elf, note + (shape.is64 ? 32 : 20), shape.notes.size(), addr, be);
    }
  }
  std::copy(shape.notes.begin(), shape.notes.end(), elf.begin() + 0x100);
  if (shape.truncateTo) elf.resize(shape.truncateTo);
  return elf;
}

class FileVersionTest : public ::testing::Test {
 protected:
  // Each call writes a new numbered file in the temporary directory, so cases never share a path.
  std::string Write(const std::vector<uint8_t>& bytes) {
    const std::string path = dir_.filePath(QString::number(count_++)).toStdString();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  QTemporaryDir dir_;
  int count_ = 0;
};

TEST_F(FileVersionTest, BuiltExecutableCarriesVersion) {
  // The test binary itself must carry the note with version 1.2.0.0.
  EXPECT_EQ(ReadFileVersion("/proc/self/exe"), "1.2.0.0");
#ifdef TOVRIN_PROGRAM
  EXPECT_EQ(ReadFileVersion(TOVRIN_PROGRAM), "1.2.0.0");
#endif
}

TEST_F(FileVersionTest, FilesWithoutVersion) {
  EXPECT_EQ(ReadFileVersion(dir_.filePath("missing").toStdString()), "0.0.0.0");
  EXPECT_EQ(ReadFileVersion(Write({})), "0.0.0.0");
  EXPECT_EQ(ReadFileVersion(Write(std::vector<uint8_t>(200, 'x'))), "0.0.0.0");
  EXPECT_EQ(ReadFileVersion("/bin/sh"), "0.0.0.0");  // an ELF file with other notes only
  EXPECT_EQ(ReadFileVersion(dir_.path().toStdString()), "0.0.0.0");
}

TEST_F(FileVersionTest, CraftedFiles) {
  const auto good = VersionNote();
  const auto other = Note("GNU", 3, {7, 7, 7, 7, 7, 7}, false);
  std::vector<uint8_t> otherThenGood = other;
  otherThenGood.insert(otherThenGood.end(), good.begin(), good.end());
  // hugeName's little-endian name size becomes 0x7F0000FF, and hugeDesc's description size becomes
  // 0xFFFFFFF0. shortDesc states 6 bytes, only three parts. cutNote is 24 bytes, so its stated
  // 8-byte description runs past the area.
  auto hugeName = good;
  hugeName[0] = 0xFF, hugeName[3] = 0x7F;
  auto hugeDesc = good;
  hugeDesc[4] = 0xF0, hugeDesc[5] = 0xFF, hugeDesc[6] = 0xFF, hugeDesc[7] = 0xFF;
  auto shortDesc = good;
  shortDesc[4] = 6;
  auto cutNote = good;
  cutNote.resize(good.size() - 4);

  // The note offset ~0 - 4 makes offset plus size wrap past 2^64. 0xFFFF section entries of 64
  // bytes need about 4 MB after 0x200 in a 0x400-byte file. A cut at 40 ends where e_shoff would
  // begin, and one at 0x108 leaves 8 of the note's 28 bytes.
  struct Case {
    const char* name;
    ElfShape shape;
    const char* expected;
  } cases[] = {
      {"64-bit little-endian", {.notes = good}, "1.2.3.4"},
      {"64-bit big-endian", {.bigEndian = true, .notes = VersionNote(true)}, "1.2.3.4"},
      {"32-bit little-endian", {.is64 = false, .notes = good}, "1.2.3.4"},
      {"32-bit big-endian",
       {.is64 = false, .bigEndian = true, .notes = VersionNote(true)},
       "1.2.3.4"},
      {"after another note", {.notes = otherThenGood}, "1.2.3.4"},
      {"program headers only",
       {.notes = good, .sectionHeaders = false, .programHeaders = true},
       "1.2.3.4"},
      {"other name", {.notes = Note(std::string("Tovrim", 7), 1, {1, 2, 3, 4}, false)}, "0.0.0.0"},
      {"other type", {.notes = Note(std::string("Tovrin", 7), 2, {1, 2, 3, 4}, false)}, "0.0.0.0"},
      {"name size past the area", {.notes = hugeName}, "0.0.0.0"},
      {"description size past the area", {.notes = hugeDesc}, "0.0.0.0"},
      {"description of 6 bytes", {.notes = shortDesc}, "0.0.0.0"},
      {"note cut short", {.notes = cutNote}, "0.0.0.0"},
      {"note offset past the file", {.notes = good, .noteOffset = 0xFFFFFFF0}, "0.0.0.0"},
      {"note offset wraps", {.notes = good, .noteOffset = ~uint64_t{0} - 4}, "0.0.0.0"},
      {"section table past the file", {.notes = good, .sectionCount = 0xFFFF}, "0.0.0.0"},
      {"section entries too small", {.notes = good, .sectionEntrySize = 8}, "0.0.0.0"},
      {"file cut inside the header", {.notes = good, .truncateTo = 40}, "0.0.0.0"},
      {"file cut before the notes", {.notes = good, .truncateTo = 0x108}, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadFileVersion(Write(MakeElf(c.shape))), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tovrin

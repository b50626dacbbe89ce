// The program's file version, stored in its own executable as an ELF note
// (section .note.tovrin.version, note name "Tovrin", type 1, four 16-bit
// parts) for the update check to read back from the file.

#include <cstdint>

namespace {

struct VersionNote {
  uint32_t nameSize;
  uint32_t descriptionSize;
  uint32_t type;
  char name[8];  // "Tovrin" and its NUL, padded to 4 bytes
  uint16_t parts[4];
};

[[gnu::used, gnu::section(".note.tovrin.version"), gnu::aligned(4)]] const VersionNote kVersionNote{
    7,
    8,
    1,
    "Tovrin",
    {TOVRIN_VERSION_MAJOR, TOVRIN_VERSION_MINOR, TOVRIN_VERSION_PATCH, TOVRIN_VERSION_TWEAK}};

}  // namespace

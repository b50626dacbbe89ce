#pragma once

// The file version stored in an executable: an ELF note (name "Tovrin",
// type 1, four 16-bit parts in the file's byte order) written at build time.

#include <string>

namespace tovrin {

inline constexpr char kNoFileVersion[] = "0.0.0.0";

// "%d.%d.%d.%d" of the named file's version note; "0.0.0.0" when the file
// cannot be read, is no ELF file or carries no well-formed note.
std::string ReadFileVersion(const std::string& fileName);

}  // namespace tovrin

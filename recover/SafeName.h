#pragma once

// Turning a recorded file name, which comes from the volume and may hold any
// UTF-16, into a name that can only ever denote a new file directly inside
// the target directory.

#include <string>
#include <string_view>

namespace tovrin {

// Longest file name the Linux file systems take, in UTF-8 bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// A safe file name split where a number may be inserted: "stem (n)ext".
// Both parts are UTF-8 and hold no "/", no control character, no NUL.
struct SafeName {
  std::string stem;
  std::string ext;  // from the last "." on, dot included; empty when none
};

// The assigned form of a row: "File_" and its position, no extension.
SafeName AssignedName(int position);

// Separators "/" "\" and control characters become "_", unpaired surrogates
// U+FFFD; ".", ".." and the empty name take the assigned form. A name with a
// leading dot and no other dot has no extension (".profile").
SafeName MakeSafeName(std::u16string_view recorded, int position);

// The file name of attempt n: the name itself for n == 0, otherwise
// "stem (n)ext". Cut to kMaxFileNameBytes at a character boundary, keeping the
// extension and the number whenever they leave room for a stem.
std::string NumberedFileName(const SafeName& name, int n);

// directory + "/" + fileName; a directory that already ends in "/" (the root)
// gets no second one. Empty when the directory is empty: there is no target.
std::string JoinTargetPath(std::string_view directory, std::string_view fileName);

}  // namespace tovrin

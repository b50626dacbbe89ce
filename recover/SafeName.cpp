#include "recover/SafeName.h"

#include "ntfs/Utf16.h"

namespace tovrin {

namespace {

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The longest prefix of text of at most maxBytes that does not split a character.
std::string_view CutAtCharacter(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

SafeName AssignedName(int position) { return {"File_" + std::to_string(position), {}}; }

SafeName MakeSafeName(std::u16string_view recorded, int position) {
  std::u16string cleaned(recorded);
  for (char16_t& c : cleaned) {
    if (c == u'/' || c == u'\\' || IsControl(c)) c = u'_';
  }
  // Unpaired surrogates become U+FFFD on the way to UTF-8.
  std::string name = Utf16ToUtf8(cleaned);
  if (name.empty() || name == "." || name == "..") return AssignedName(position);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {std::move(name), {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string NumberedFileName(const SafeName& name, int n) {
  const std::string number = n > 0 ? " (" + std::to_string(n) + ")" : std::string();
  std::string_view ext = name.ext;
  std::string_view stem = name.stem;
  std::string joined;
  if (ext.size() + number.size() >= kMaxFileNameBytes) {
    // No room for a stem beside the extension: the name is cut as one piece.
    joined = name.stem + name.ext;
    stem = joined;
    ext = {};
  }
  const size_t room = kMaxFileNameBytes - ext.size() - number.size();
  std::string result(CutAtCharacter(stem, room));
  result += number;
  result += ext;
  return result;
}

std::string JoinTargetPath(std::string_view directory, std::string_view fileName) {
  if (directory.empty()) return {};
  std::string path(directory);
  if (path.back() != '/') path += '/';
  path += fileName;
  return path;
}

}  // namespace tovrin

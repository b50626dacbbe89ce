#include "recover/SafeName.h"

namespace tovrin {

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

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
  std::string name;
  name.reserve(recorded.size() * 3);
  for (size_t i = 0; i < recorded.size(); ++i) {
    char32_t c = recorded[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < recorded.size() && recorded[i + 1] >= 0xDC00 &&
        recorded[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (recorded[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    } else if (c == u'/' || c == u'\\' || IsControl(c)) {
      c = u'_';
    }
    AppendUtf8(name, c);
  }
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

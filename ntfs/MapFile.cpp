/*
 * Parses GNU ddrescue map text into the byte ranges of a copy that were not rescued. The first
 * line with fields is the status line. Every later line is a block that must start where the one
 * before ended. Three kinds of bytes count as not rescued: non-finished blocks, any gap before the
 * first block and any image tail past the last block. They are merged through UnreadableRanges.
 * ReadDdrescueMap checks a file's kind and size and reads it before parsing. MapFileBeside finds a
 * map next to an image, and ImageSizeOf supplies the size the parser checks against.
 */
#include "ntfs/MapFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace tovrin {

namespace {

// The fields of a line, comments ('#' at its start or after a blank) left out.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    // A '#' starts a comment only where a field would start, so "a#b" stays one field.
    if (at == line.size() || line[at] == '#') break;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
    fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// A non-negative integer written as C++ writes its constants: decimal, 0x
// hexadecimal or 0 octal.
std::optional<int64_t> Integer(std::string_view text) {
  int base = 10;
  // The prefixes are stripped because from_chars accepts none of them. "0x" alone (size 2) takes
  // the octal branch and then fails on 'x'; a lone "0" stays decimal.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.size() > 1 && text[0] == '0') {
    text.remove_prefix(1);
    base = 8;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // This rejects an empty digit string, trailing characters and overflow. It also rejects a
  // leading minus sign, which from_chars accepts for signed types.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
    return std::nullopt;
  return value;
}

std::string Hex(int64_t value) {
  char text[32];
  // Printed as unsigned hexadecimal; the callers pass positions already known to be non-negative.
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::optional<DdrescueMap> ParseDdrescueMap(std::string_view text, int64_t imageSize,
                                            std::string& error) {
  DdrescueMap map;
  std::vector<ByteRange> unrescued;
  bool statusSeen = false;
  bool firstBlock = true;
  int64_t lineNumber = 0;
  // Every failure writes the current line number into error and returns nullopt.
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNumber) + ": " + why;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++lineNumber;
    const size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // A final line with no newline is still parsed, and the text is then empty.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // A NUL byte means binary data, not a text map.
    if (line.find('\0') != std::string_view::npos) return fail("not a ddrescue map (binary data)");
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.empty()) continue;
    // The status line accepts the status letters F and G, which a block line does not.
    if (!statusSeen) {
      // position, status, and (since ddrescue 1.20) the pass.
      if (fields.size() < 2 || fields.size() > 3 || !Integer(fields[0]) || fields[1].size() != 1 ||
          std::string_view("?*/-FG+").find(fields[1][0]) == std::string_view::npos)
        return fail("not a ddrescue map (no status line: POSITION STATUS PASS)");
      statusSeen = true;
      continue;
    }
    if (fields.size() != 3) return fail("not a block of a ddrescue map (POSITION SIZE STATUS)");
    const std::optional<int64_t> position = Integer(fields[0]);
    const std::optional<int64_t> size = Integer(fields[1]);
    if (!position || !size)
      return fail("\"" + std::string(line) + "\" is not POSITION SIZE STATUS");
    if (fields[2].size() != 1 ||
        std::string_view("?*/-+").find(fields[2][0]) == std::string_view::npos)
      return fail("status \"" + std::string(fields[2]) + "\" is none of ? * / - +");
    // Checked before the addition, so position + size below cannot overflow int64.
    if (*size > std::numeric_limits<int64_t>::max() - *position)
      return fail("the block ends past the largest position");
    // Blocks must tile the copy. A block at 0x0 of size 0x117000 leaves mappedEnd at 0x117000, and
    // the next block must start exactly there.
    if (!firstBlock && *position != map.mappedEnd)
      return fail("the block at " + Hex(*position) +
                  " does not follow the one before, which ends at " + Hex(map.mappedEnd));
    const int64_t end = *position + *size;
    const bool finished = fields[2][0] == '+';
    // A finished block reaching past the image means the map and the image do not match. An
    // unknown size (-1) or an empty block skips this check.
    if (finished && imageSize >= 0 && end > imageSize && *size > 0)
      return fail("the map says bytes up to " + Hex(end) + " were rescued, but the image has " +
                  std::to_string(imageSize) + " bytes (a map of another copy?)");
    if (firstBlock && *position > 0) {
      // The map starts past the copy's first byte: what lies before was never read.
      unrescued.push_back({0, *position});
    }
    firstBlock = false;
    if (finished) {
      map.rescuedBytes += *size;
    } else if (*size > 0) {
      unrescued.push_back({*position, end});
    }
    map.mappedEnd = end;
  }
  if (!statusSeen) {
    lineNumber = std::max<int64_t>(lineNumber, 1);
    return fail("not a ddrescue map (no status line: POSITION STATUS PASS)");
  }
  // Image bytes past the last block were never mapped and count as not rescued; with imageSize -1,
  // nothing is added.
  if (imageSize > map.mappedEnd) unrescued.push_back({map.mappedEnd, imageSize});
  // The gathered ranges pass through UnreadableRanges and are copied back out, giving the sorted,
  // merged list that DdrescueMap describes.
  const UnreadableRanges merged(std::move(unrescued));
  map.unrescued.assign(merged.All().begin(), merged.All().end());
  return map;
}

std::optional<DdrescueMap> ReadDdrescueMap(const std::string& path, int64_t imageSize,
                                           std::string& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Devices, pipes and directories are refused before the file is opened.
  if (!S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
    return std::nullopt;
  }
  // The size stat reports is checked first. The read loop checks again, because the file can grow
  // between the stat and the reads.
  if (info.st_size > kMaxMapFileBytes) {
    error = path + ": " + std::to_string(info.st_size) + " bytes, too large for a ddrescue map";
    return std::nullopt;
  }
  // O_NONBLOCK keeps the open from waiting, and O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried rather than reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    // The running total is checked before each append, so the text never grows past
    // kMaxMapFileBytes.
    if (static_cast<int64_t>(text.size()) + got > kMaxMapFileBytes) {
      error = path + ": too large for a ddrescue map";
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  std::optional<DdrescueMap> map = ParseDdrescueMap(text, imageSize, error);
  // A parse error gains the path in front of its "line N:" text.
  if (!map) error = path + ": " + error;
  return map;
}

std::string MapFileBeside(const std::string& image) {
  // The suffixes are tried in this order and the first regular file wins, so IMAGE.map is chosen
  // over IMAGE.log.
  for (const char* suffix : {".map", ".mapfile", ".log"}) {
    const std::string candidate = image + suffix;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
  }
  return {};
}

int64_t ImageSizeOf(const std::string& path) {
  const std::unique_ptr<ByteSource> source = OpenByteSource(path);
  // -1 when the path cannot be opened as a byte source.
  return source ? source->Size() : -1;
}

}  // namespace tovrin

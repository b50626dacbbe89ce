#pragma once

// GNU ddrescue's map file: which bytes of a copy were rescued from a failing
// disk. Every byte the map does not mark finished ('+': the blocks not tried,
// not trimmed, not scraped, bad sectors) holds no data of the disk, and is
// read as unreadable (VolumeSource::unreadable).
//
//   # comments
//   0x00120000     ?               1        <- the status line
//   0x00000000  0x00117000  +                <- blocks: position, size, status
//   0x00117000  0x00000200  -

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/ByteSource.h"

namespace tovrin {

// A map file larger than this is refused: one that size holds millions of
// blocks already.
inline constexpr int64_t kMaxMapFileBytes = int64_t{256} << 20;

struct DdrescueMap {
  std::vector<ByteRange> unrescued;  // sorted, merged: every block not finished
  int64_t mappedEnd = 0;             // where the last block ends
  int64_t rescuedBytes = 0;
};

// Parses a map's text. `imageSize` (-1: unknown) is the size of the copy it
// belongs to: a finished block past it is an error, and bytes of the copy
// past the last block count as not rescued. nullopt with `error` set to
// "line N: what is wrong" for text that is not a ddrescue map.
std::optional<DdrescueMap> ParseDdrescueMap(std::string_view text, int64_t imageSize,
                                            std::string& error);

// Reads and parses the map file `path`; `error` is "PATH: line N: ..." or
// "PATH: why it cannot be read".
std::optional<DdrescueMap> ReadDdrescueMap(const std::string& path, int64_t imageSize,
                                           std::string& error);

// The map file lying beside an image, as ddrescue users name it: IMAGE.map,
// IMAGE.mapfile, IMAGE.log (the first of them that is a regular file);
// empty for none.
std::string MapFileBeside(const std::string& image);

// The size of what `path` holds as a volume (a container's content, a split
// image's pieces together); -1 when it cannot be opened.
int64_t ImageSizeOf(const std::string& path);

}  // namespace tovrin

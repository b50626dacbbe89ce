#pragma once

// LZNT1, the compression of NTFS compressed files: a compression unit is a
// sequence of chunks, each standing for up to 4096 bytes of content.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tovrin {

inline constexpr size_t kLznt1ChunkSize = 4096;

// Decompresses one compression unit into out (the unit's content size).
// A chunk that gives fewer than 4096 bytes is padded with zeros to 4096; a
// header of 0 or the end of the input ends the unit, and the rest of out is
// zeros. False when a chunk is malformed (a header without the signature, a
// back reference before the chunk's start, a chunk past the input).
bool Lznt1Decompress(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace tovrin

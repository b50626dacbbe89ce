#include "recover/Lznt1.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "ntfs/ByteReader.h"

namespace tovrin {

namespace {

constexpr uint16_t kChunkSizeMask = 0x0FFF;
constexpr uint16_t kSignatureMask = 0x7000;
constexpr uint16_t kSignature = 0x3000;
constexpr uint16_t kCompressedFlag = 0x8000;

// One compressed chunk: flag bytes, each followed by up to eight tokens; a set
// bit marks a 16-bit back reference whose split between offset and length
// moves as the chunk's output grows. Returns the bytes produced, -1 on a fault.
ptrdiff_t DecompressChunk(std::span<const uint8_t> in, std::span<uint8_t> out) {
  size_t p = 0;
  size_t produced = 0;
  while (p < in.size()) {
    const uint8_t flags = in[p++];
    for (int bit = 0; bit < 8 && p < in.size(); ++bit) {
      if ((flags & (1u << bit)) == 0) {
        if (produced >= out.size()) return -1;
        out[produced++] = in[p++];
        continue;
      }
      const std::optional<uint16_t> token = ReadU16(in, p);
      if (!token || produced == 0) return -1;
      p += 2;
      int lengthBits = 12;
      for (size_t at = produced - 1; at >= 0x10; at >>= 1) --lengthBits;
      const size_t offset = (static_cast<size_t>(*token) >> lengthBits) + 1;
      const size_t length = (*token & ((1u << lengthBits) - 1)) + 3;
      if (offset > produced || length > out.size() - produced) return -1;
      // Byte by byte: a reference may overlap the bytes it produces.
      for (size_t k = 0; k < length; ++k, ++produced) out[produced] = out[produced - offset];
    }
  }
  return static_cast<ptrdiff_t>(produced);
}

}  // namespace

bool Lznt1Decompress(std::span<const uint8_t> in, std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  size_t p = 0;
  size_t at = 0;
  while (at < out.size()) {
    const std::optional<uint16_t> chunkHeader = ReadU16(in, p);
    if (!chunkHeader || *chunkHeader == 0) break;
    const uint16_t header = *chunkHeader;
    if ((header & kSignatureMask) != kSignature) return false;
    const size_t dataSize = (header & kChunkSizeMask) + 1u;
    if (dataSize > in.size() - p - 2) return false;
    const std::span<const uint8_t> data = in.subspan(p + 2, dataSize);
    const std::span<uint8_t> chunkOut =
        std::span<uint8_t>(out).subspan(at, std::min(kLznt1ChunkSize, out.size() - at));
    if (header & kCompressedFlag) {
      if (DecompressChunk(data, chunkOut) < 0) return false;
    } else {
      std::memcpy(chunkOut.data(), data.data(), std::min(data.size(), chunkOut.size()));
    }
    p += 2 + dataSize;
    at += kLznt1ChunkSize;
  }
  return true;
}

}  // namespace tovrin

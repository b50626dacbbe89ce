#pragma once

// Bounds-checked little-endian field reads over on-disk bytes: every field of
// a boot sector, record, attribute or run list comes out through these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tovrin {

// nullopt when the field does not lie wholly inside the bytes.
std::optional<uint8_t> ReadU8(std::span<const uint8_t> bytes, size_t offset);
std::optional<uint16_t> ReadU16(std::span<const uint8_t> bytes, size_t offset);
std::optional<uint32_t> ReadU32(std::span<const uint8_t> bytes, size_t offset);
std::optional<uint64_t> ReadU64(std::span<const uint8_t> bytes, size_t offset);
std::optional<int64_t> ReadI64(std::span<const uint8_t> bytes, size_t offset);

// True when [offset, offset + count) lies inside a buffer of `size` bytes,
// without overflowing.
inline bool FitsIn(size_t size, size_t offset, size_t count) {
  return offset <= size && count <= size - offset;
}

// An unsigned little-endian number of `width` bytes (0 to 8); the caller has
// checked that the bytes are there.
uint64_t LittleEndianUnsigned(std::span<const uint8_t> bytes, size_t offset, size_t width);

}  // namespace tovrin

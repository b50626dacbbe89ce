#pragma once

// Bounds-checked little-endian field reads over on-disk bytes: every field of
// a boot sector, record, attribute or run list comes out through these.
// Inline: the scan calls them for every attribute of a million records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tovrin {

// Products of two 64-bit numbers from disk (cluster x cluster size...) are
// taken in 128 bits, where they cannot overflow.
__extension__ using Wide = unsigned __int128;

// The largest byte position on a volume: a read takes a signed 64-bit offset.
inline constexpr uint64_t kMaxVolumeOffset = static_cast<uint64_t>(INT64_MAX);

// True when [offset, offset + count) lies inside a buffer of `size` bytes,
// without overflowing.
inline bool FitsIn(size_t size, size_t offset, size_t count) {
  return offset <= size && count <= size - offset;
}

// An unsigned little-endian number of `width` bytes (0 to 8); the caller has
// checked that the bytes are there.
inline uint64_t LittleEndianUnsigned(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i > 0; --i) value = (value << 8) | bytes[offset + i - 1];
  return value;
}

namespace detail {
template <typename T>
std::optional<T> ReadLittleEndian(std::span<const uint8_t> bytes, size_t offset) {
  if (!FitsIn(bytes.size(), offset, sizeof(T))) return std::nullopt;
  return static_cast<T>(LittleEndianUnsigned(bytes, offset, sizeof(T)));
}
}  // namespace detail

// nullopt when the field does not lie wholly inside the bytes.
inline std::optional<uint8_t> ReadU8(std::span<const uint8_t> bytes, size_t offset) {
  return detail::ReadLittleEndian<uint8_t>(bytes, offset);
}
inline std::optional<uint16_t> ReadU16(std::span<const uint8_t> bytes, size_t offset) {
  return detail::ReadLittleEndian<uint16_t>(bytes, offset);
}
inline std::optional<uint32_t> ReadU32(std::span<const uint8_t> bytes, size_t offset) {
  return detail::ReadLittleEndian<uint32_t>(bytes, offset);
}
inline std::optional<uint64_t> ReadU64(std::span<const uint8_t> bytes, size_t offset) {
  return detail::ReadLittleEndian<uint64_t>(bytes, offset);
}
inline std::optional<int64_t> ReadI64(std::span<const uint8_t> bytes, size_t offset) {
  return detail::ReadLittleEndian<int64_t>(bytes, offset);
}

}  // namespace tovrin

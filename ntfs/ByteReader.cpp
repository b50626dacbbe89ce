/*
 * Defines the bounds-checked little-endian field readers. Each ReadU8 to ReadI64 call first asks
 * FitsIn whether the field's bytes lie wholly inside the span, returning nullopt if not. It then
 * builds the value with LittleEndianUnsigned and casts it to the field's type.
 */
#include "ntfs/ByteReader.h"

namespace tovrin {

uint64_t LittleEndianUnsigned(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  // Works from the highest byte down, shifting earlier bytes up: bytes 34 12 at width 2 give 0x12,
  // then 0x1234. A width of 0 gives 0.
  for (size_t i = width; i > 0; --i) value = (value << 8) | bytes[offset + i - 1];
  return value;
}

namespace {

template <typename T>
std::optional<T> ReadLittleEndian(std::span<const uint8_t> bytes, size_t offset) {
  if (!FitsIn(bytes.size(), offset, sizeof(T))) return std::nullopt;
  // For ReadI64 this cast makes a value whose top bit is set come out negative.
  return static_cast<T>(LittleEndianUnsigned(bytes, offset, sizeof(T)));
}

}  // namespace

std::optional<uint8_t> ReadU8(std::span<const uint8_t> bytes, size_t offset) {
  return ReadLittleEndian<uint8_t>(bytes, offset);
}
std::optional<uint16_t> ReadU16(std::span<const uint8_t> bytes, size_t offset) {
  return ReadLittleEndian<uint16_t>(bytes, offset);
}
std::optional<uint32_t> ReadU32(std::span<const uint8_t> bytes, size_t offset) {
  return ReadLittleEndian<uint32_t>(bytes, offset);
}
std::optional<uint64_t> ReadU64(std::span<const uint8_t> bytes, size_t offset) {
  return ReadLittleEndian<uint64_t>(bytes, offset);
}
std::optional<int64_t> ReadI64(std::span<const uint8_t> bytes, size_t offset) {
  return ReadLittleEndian<int64_t>(bytes, offset);
}

}  // namespace tovrin

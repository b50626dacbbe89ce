#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tovrin {

// A growable byte buffer with its own 32-bit signed length; records,
// attributes and content travel in it.
class TDynamicCharArray {
 public:
  int32_t Length() const;
  // n > 0 keeps the first min(old, n) bytes and zero-fills the rest; n == 0
  // empties the buffer; n < 0 or no memory: false and the buffer is unchanged.
  bool SetLength(int32_t n);
  void Clear();
  // Clamps index and count to the source as the range copy always has; never
  // fails for out-of-range arguments.
  static TDynamicCharArray CopyRange(const TDynamicCharArray& source, int64_t index, int64_t count);
  uint8_t* Data();
  const uint8_t* Data() const;
  std::span<uint8_t> Bytes();
  std::span<const uint8_t> Bytes() const;
  // Callers keep the index inside the length.
  uint8_t& operator[](int32_t index);
  uint8_t operator[](int32_t index) const;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tovrin

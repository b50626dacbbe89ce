#include "ntfs/DynamicCharArray.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace tovrin {

int32_t TDynamicCharArray::Length() const { return static_cast<int32_t>(bytes_.size()); }

bool TDynamicCharArray::SetLength(int32_t n) {
  if (n < 0) return false;
  try {
    // resize value-initialises new bytes, so a buffer grown after a shrink
    // reads zeros there too.
    bytes_.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

void TDynamicCharArray::Clear() { bytes_.clear(); }

TDynamicCharArray TDynamicCharArray::CopyRange(const TDynamicCharArray& source, int64_t index,
                                               int64_t count) {
  const int64_t length = source.Length();
  if (index < 0) {
    // A non-positive count stays non-positive and ends as 0 below, so only a
    // positive one needs the index folded in (and cannot overflow).
    if (count > 0) count += index;
    index = 0;
  }
  index = std::min(index, length);
  count = std::min(count, length - index);
  count = std::max<int64_t>(count, 0);

  TDynamicCharArray copy;
  if (count == 0 || !copy.SetLength(static_cast<int32_t>(count))) return copy;
  std::copy_n(source.bytes_.begin() + index, count, copy.bytes_.begin());
  return copy;
}

uint8_t* TDynamicCharArray::Data() { return bytes_.data(); }
const uint8_t* TDynamicCharArray::Data() const { return bytes_.data(); }
std::span<uint8_t> TDynamicCharArray::Bytes() { return bytes_; }
std::span<const uint8_t> TDynamicCharArray::Bytes() const { return bytes_; }
uint8_t& TDynamicCharArray::operator[](int32_t index) { return bytes_[static_cast<size_t>(index)]; }
uint8_t TDynamicCharArray::operator[](int32_t index) const {
  return bytes_[static_cast<size_t>(index)];
}

}  // namespace tovrin

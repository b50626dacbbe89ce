// One LZNT1 compression unit, as its clusters lie on the volume, decoded into
// a whole unit of 16 clusters of 4 KiB and into a short last unit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recover/Lznt1.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  // Leftovers of an earlier unit must not show through.
  std::vector<uint8_t> unit(16 * tovrin::kLznt1ChunkSize, 0xA5);
  const bool whole = tovrin::Lznt1Decompress(in, unit);
  std::vector<uint8_t> tail(3 * tovrin::kLznt1ChunkSize + 100, 0x5A);
  const bool cut = tovrin::Lznt1Decompress(in, tail);
  // Each chunk stands for its own 4 KiB: a shorter unit holds the same
  // bytes as far as it goes.
  if (whole && cut) FUZZ_CHECK(std::equal(tail.begin(), tail.end(), unit.begin()));
  return 0;
}

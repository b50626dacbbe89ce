/*
 * Asks the kernel for transparent huge pages on large anonymous memory. AdviseHugePages marks only
 * the whole 2 MiB stretches inside an existing block. MapHugePages maps one huge page more than
 * asked and trims both ends, so the part it returns is 2 MiB aligned. UnmapHugePages must be given
 * the same byte count, since it rounds it up the same way.
 */
#include "scan/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tovrin {

namespace {

constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

// Adds one page less a byte, then clears the low 21 bits: 1 becomes 2 MiB, and 2 MiB stays 2 MiB.
uintptr_t RoundUp(uintptr_t n) { return (n + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

}  // namespace

void AdviseHugePages(void* data, size_t bytes) {
  if (data == nullptr || bytes < kHugePagesFrom) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = RoundUp(begin);
  // The end is rounded down, so only huge pages lying wholly inside the block are advised: begin 1
  // MiB with 4 MiB of bytes gives first 2 MiB and last 4 MiB, one page.
  const uintptr_t last = (begin + bytes) & ~(kHugePageBytes - 1);
  // Refused (a kernel without transparent huge pages): small pages it is.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* MapHugePages(size_t bytes) {
  const uintptr_t size = RoundUp(bytes);
  // Refuses sizes whose rounding or extra page wraps around.
  if (size < bytes || size + kHugePageBytes < size) return nullptr;
  // One huge page more, to cut an aligned stretch out of.
  void* mapped = mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = RoundUp(begin);
  if (aligned > begin) munmap(mapped, aligned - begin);
  // The mapping ends at begin + size + 2 MiB, so the head and tail cut away add up to exactly one
  // huge page.
  const uintptr_t tail = begin + size + kHugePageBytes - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void UnmapHugePages(void* data, size_t bytes) {
  if (data != nullptr) munmap(data, RoundUp(bytes));
}

}  // namespace tovrin

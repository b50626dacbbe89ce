#pragma once

// The bytes this process holds on its heap now: a measure of memory that
// does not depend on how the kernel counts pages. Under AddressSanitizer its
// allocator is asked, elsewhere the C library's.

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <cstddef>
// AddressSanitizer's allocator (GCC ships no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace tovrin::test {

inline uint64_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace tovrin::test

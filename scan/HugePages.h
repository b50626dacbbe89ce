#pragma once

// Large arrays of rows whose memory is touched for the first time: each 4 KiB
// page costs a fault, and on a virtual machine whose host shadows the page
// tables a fault is dear (bench/README.md). Marked for transparent huge
// pages before the first touch, a fault brings in 2 MiB instead. Only
// advice: where the kernel has none to give, the pages stay small.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace tovrin {

// One huge page. Below it an array comes from the heap.
inline constexpr size_t kHugePagesFrom = size_t{2} << 20;

// Advises huge pages for the whole 2 MiB stretches of [data, data + bytes);
// nothing below kHugePagesFrom.
void AdviseHugePages(void* data, size_t bytes);
// Memory of its own for a large array, advised before it is touched: 2 MiB
// aligned, a whole number of 2 MiB. Null when there is none.
void* MapHugePages(size_t bytes);
void UnmapHugePages(void* data, size_t bytes);

// An allocator for vectors of rows: blocks of kHugePagesFrom and more are
// mapped on their own with huge pages advised, smaller ones come from the
// heap. Elements made without a value are left uninitialized, as `new T`
// would leave them (a byte buffer grows without being zeroed first).
template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kHugePagesFrom) return std::allocator<T>().allocate(n);
    void* data = MapHugePages(n * sizeof(T));
    if (data == nullptr) throw std::bad_alloc();
    return static_cast<T*>(data);
  }
  void deallocate(T* data, size_t n) noexcept {
    if (n * sizeof(T) < kHugePagesFrom) {
      std::allocator<T>().deallocate(data, n);
    } else {
      UnmapHugePages(data, n * sizeof(T));
    }
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(at)) U;
    } else {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

// A first capacity for a vector that may grow to many rows: one huge page's
// worth, or `most` elements when it can never hold more.
template <class T>
constexpr size_t FirstCapacity(uint64_t most) {
  return static_cast<size_t>(std::min<uint64_t>(most, kHugePagesFrom / sizeof(T)));
}

}  // namespace tovrin

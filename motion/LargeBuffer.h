#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace motionblend {

// Allocator for large arrays (the distance grid, the search state, the grid picture).
// Blocks of 4 MiB and more are aligned to 2 MiB and marked for transparent huge pages: the
// first touch of a fresh block then costs one fault per 2 MiB instead of one per 4 KiB,
// which on virtual machines is a large part of building a grid. Smaller blocks come from
// the ordinary heap.
template <class T>
class THugePageAllocator {
 public:
  using value_type = T;

  THugePageAllocator() noexcept = default;
  template <class U>
  THugePageAllocator(const THugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    if (!IsLarge(bytes)) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    void* block = nullptr;
    if (::posix_memalign(&block, HugePage, rounded) != 0) throw std::bad_alloc();
    ::madvise(block, rounded, MADV_HUGEPAGE);  // only advice: failure changes nothing
    return static_cast<T*>(block);
  }

  void deallocate(T* block, std::size_t count) noexcept {
    if (IsLarge(count * sizeof(T))) {
      std::free(block);
    } else {
      ::operator delete(block);
    }
  }

  friend bool operator==(const THugePageAllocator&, const THugePageAllocator&) { return true; }

 private:
  static constexpr std::size_t HugePage = std::size_t{2} << 20;
  static bool IsLarge(std::size_t bytes) { return bytes >= 2 * HugePage; }
};

// A std::vector whose large blocks use huge pages.
template <class T>
using TLargeVector = std::vector<T, THugePageAllocator<T>>;

}  // namespace motionblend

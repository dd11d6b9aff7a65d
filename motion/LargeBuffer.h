#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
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

  // Elements made without a value (resize(n), a vector of n elements) are left
  // default-initialised: for numbers, unset. A large array is then first touched by the
  // code that writes it, on whichever threads write it, instead of being zero-filled on
  // one thread first. Give a value (assign(n, 0), resize(n, 0)) where zeros are needed.
  template <class U>
  void construct(U* element) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(element)) U;
  }
  template <class U, class... TArgs>
  void construct(U* element, TArgs&&... args) {
    ::new (static_cast<void*>(element)) U(std::forward<TArgs>(args)...);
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

// A std::vector whose large blocks use huge pages, and whose elements made without a value
// are left unset (see THugePageAllocator::construct).
template <class T>
using TLargeVector = std::vector<T, THugePageAllocator<T>>;

// A block of `size` values of a trivial type that is never filled: a page of it is first
// touched when it is first written. Move-only; empty by default.
template <class T>
class TUninitializedBlock {
 public:
  TUninitializedBlock() = default;
  explicit TUninitializedBlock(std::size_t size)
      : data_(size > 0 ? THugePageAllocator<T>().allocate(size) : nullptr), size_(size) {}
  TUninitializedBlock(TUninitializedBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  TUninitializedBlock& operator=(TUninitializedBlock&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~TUninitializedBlock() { Free(); }

  T* get() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void Free() {
    if (data_ != nullptr) THugePageAllocator<T>().deallocate(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace motionblend

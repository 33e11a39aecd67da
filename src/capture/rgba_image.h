#pragma once

// The pixels of a capture: 8-bit RGBA rows.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace nimra::capture {

// An allocator whose new elements are left as they are: a copied screen is written whole right
// after its buffer is sized, and zeroing tens of megabytes first costs about as much as the copy.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// resize(n) leaves the new bytes undefined; resize(n, value) fills them.
using PixelBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// 8-bit RGBA, rows top to bottom, no padding between rows.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelBuffer pixels;
};

}  // namespace nimra::capture

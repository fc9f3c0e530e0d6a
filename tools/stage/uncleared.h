// A vector that leaves what it grows by uncleared: for buffers that a read
// or a writer fills before anything looks at them (clearing a megabyte, or
// 64 KiB at every read, would cost more than what fills it).
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace stage {

template <class T>
struct uncleared_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = uncleared_allocator<U>;
  };
  uncleared_allocator() = default;
  template <class U>
  uncleared_allocator(const uncleared_allocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: a byte keeps what the memory holds
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

template <class T>
using uncleared_vector = std::vector<T, uncleared_allocator<T>>;

}  // namespace stage

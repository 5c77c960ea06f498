#pragma once

#include <memory>

namespace velmora {

// Owns a C handle and frees it with the C library's own release function.
template <auto Free>
struct FunctionDeleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    if (p != nullptr) {
      Free(p);
    }
  }
};

template <typename T, auto Free>
using UniqueCPtr = std::unique_ptr<T, FunctionDeleter<Free>>;

}  // namespace velmora

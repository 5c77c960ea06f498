#pragma once

#include <glib-object.h>

#include <utility>

#include "base/c_ptr.hpp"

namespace velmora::gtk {

// Holds one reference to a GObject. There are two explicit ways in: adopt() takes over a
// reference the caller owns (sinking a floating one), wrap() adds a reference of its own.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(const GObjectPtr& other) : p_(other.p_) {
    if (p_ != nullptr) {
      g_object_ref(p_);
    }
  }
  GObjectPtr(GObjectPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  static GObjectPtr adopt(T* p) {
    GObjectPtr ptr;
    if (p != nullptr && g_object_is_floating(p)) {
      g_object_ref_sink(p);
    }
    ptr.p_ = p;
    return ptr;
  }

  static GObjectPtr wrap(T* p) {
    GObjectPtr ptr;
    if (p != nullptr) {
      g_object_ref(p);
    }
    ptr.p_ = p;
    return ptr;
  }

  void reset() {
    if (T* p = std::exchange(p_, nullptr); p != nullptr) {
      g_object_unref(p);
    }
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

using GCharPtr = UniqueCPtr<gchar, g_free>;
using GErrorPtr = UniqueCPtr<GError, g_error_free>;
using GBytesPtr = UniqueCPtr<GBytes, g_bytes_unref>;
using GVariantPtr = UniqueCPtr<GVariant, g_variant_unref>;
using GKeyFilePtr = UniqueCPtr<GKeyFile, g_key_file_unref>;

}  // namespace velmora::gtk

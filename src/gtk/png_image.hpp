#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "base/result.hpp"
#include "gtk/gobject_ptr.hpp"

namespace velmora::gtk {

// Decodes the bytes of a PNG file; fails with the decoder's reason.
Result<GObjectPtr<GdkPixbuf>> decode_png(std::string_view png);

}  // namespace velmora::gtk

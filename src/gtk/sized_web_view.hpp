#pragma once

#include <glib-object.h>

namespace velmora::gtk {

// A WebKitWebView whose size is only what it is told (its size request), never its page's.
// WebKit gives its page's contents size as the view's natural size, and GTK sizes a window the
// user cannot resize to its child's natural size whenever it is sized again: a page laid out
// larger for a moment would make such a window grow, and keep it so, as the page then fills it.
GType sized_web_view_type();

}  // namespace velmora::gtk

/*
 * Registers, on first use, a WebKitWebView subclass whose four preferred-size class methods all
 * report zero. Its natural size never follows the page, and only its size request gives it size.
 */
#include "gtk/sized_web_view.hpp"

#include <webkit2/webkit2.h>

namespace velmora::gtk {

namespace {

void no_size(GtkWidget* /*widget*/, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = 0;
}

void no_size_for(GtkWidget* widget, gint /*other*/, gint* minimum, gint* natural) {
  no_size(widget, minimum, natural);
}

void init_class(gpointer type_class, gpointer /*data*/) {
  auto* widget_class = GTK_WIDGET_CLASS(type_class);
  widget_class->get_preferred_width = no_size;
  widget_class->get_preferred_height = no_size;
  widget_class->get_preferred_width_for_height = no_size_for;
  widget_class->get_preferred_height_for_width = no_size_for;
}

}  // namespace

GType sized_web_view_type() {
  // The function-local static registers the type exactly once, even when several threads call
  // first. No instance init and no flags are needed.
  static const GType type = g_type_register_static_simple(
      WEBKIT_TYPE_WEB_VIEW, "VelmoraSizedWebView", sizeof(WebKitWebViewClass), init_class,
      sizeof(WebKitWebView), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace velmora::gtk

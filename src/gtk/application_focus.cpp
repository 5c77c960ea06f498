#include "gtk/application_focus.hpp"

#include <gtk/gtk.h>

#include <initializer_list>

namespace velmora::gtk {

bool application_holds_focus() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return false;
  }
  if (GdkSeat* seat = gdk_display_get_default_seat(display); seat != nullptr) {
    for (GdkDevice* device : {gdk_seat_get_pointer(seat), gdk_seat_get_keyboard(seat)}) {
      // Implicit grabs (a button held down) do not count: they end with the button.
      if (device != nullptr && gdk_display_device_is_grabbed(display, device)) {
        return true;
      }
    }
  }
  GList* toplevels = gtk_window_list_toplevels();
  bool focused = false;
  for (GList* item = toplevels; item != nullptr && !focused; item = item->next) {
    focused = gtk_window_has_toplevel_focus(GTK_WINDOW(item->data)) != FALSE;
  }
  g_list_free(toplevels);
  return focused;
}

}  // namespace velmora::gtk

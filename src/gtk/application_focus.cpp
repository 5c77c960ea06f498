#include "gtk/application_focus.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <initializer_list>

namespace velmora::gtk {

namespace {

// Whether the X server has the keyboard focus on a window of this process. When the focus goes
// from one of its windows to another, the server moves it in one step, but on a busy machine
// the process may read the loss a moment before the gain.
bool server_focus_is_ours(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) {
    return false;
  }
  Window focus = None;
  int revert_to = 0;
  XGetInputFocus(gdk_x11_display_get_xdisplay(display), &focus, &revert_to);
  return focus != None && focus != PointerRoot &&
         gdk_x11_window_lookup_for_display(display, focus) != nullptr;
}

}  // namespace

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
  return focused || server_focus_is_ours(display);
}

}  // namespace velmora::gtk

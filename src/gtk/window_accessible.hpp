#pragma once

namespace velmora::gtk {

// Makes the accessible of every GTK window, those WebKit and GTK make for their own lists and
// menus included, answer as a closed window once its window is destroyed: defunct, with no
// children. Call once on the main thread, before any window is made.
void use_closed_window_safe_accessibles();

}  // namespace velmora::gtk

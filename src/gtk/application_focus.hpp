#pragma once

namespace velmora::gtk {

// Whether the keyboard focus is with this process: one of its windows has it (as GTK has heard or
// as the X server says), or the process holds the pointer or keyboard (an open menu or drop-down
// list grabs both, and the window it came from loses the focus meanwhile). Main thread only.
bool application_holds_focus();

}  // namespace velmora::gtk

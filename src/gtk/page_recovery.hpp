#pragma once

#include <webkit2/webkit2.h>

namespace velmora::gtk {

struct WebWindow;

// The window's page lost its web process for `reason`: says so in one line on standard error,
// and loads the page again, at once or after a wait when it keeps ending (PageReloadBackoff),
// whether the window is shown or not. The page asks for the state itself as it loads.
void reload_after_process_end(WebWindow& window, WebKitWebProcessTerminationReason reason);

}  // namespace velmora::gtk

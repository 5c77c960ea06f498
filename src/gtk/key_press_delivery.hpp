#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <utility>
#include <vector>

namespace velmora::gtk {

// Makes every key press the user makes in the view reach its page.
//
// WebKitGTK hands a key press its page did not handle back to GTK, for the window's own keys,
// and lets the next press it sees go to GTK in its place. GTK drops a key press for a window that
// is no longer shown, so when the page hid its window meanwhile (Escape hides the popup), the
// press handed back never arrives, and the user's next press goes to GTK instead of the page:
// at the next showing the first Escape or Tab did nothing. Such a press is handed to the page.
//
// The handlers go into `handlers`, to be disconnected with the view's others.
void deliver_every_key_press(WebKitWebView* view,
                             std::vector<std::pair<gpointer, gulong>>& handlers);

}  // namespace velmora::gtk

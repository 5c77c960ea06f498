#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtk/timeout.hpp"
#include "platform/page_reload_backoff.hpp"
#include "platform/window.hpp"

namespace velmora::gtk {

// Where and how the pointer last pressed a button in a window's page: a window move starts
// from there.
struct PressPoint {
  double root_x = 0;
  double root_y = 0;
  guint button = 0;
  guint32 time = 0;
};

// One window of the application: a GtkWindow holding a WebKitWebView that shows one page of the
// embedded web files. Main thread only.
struct WebWindow {
  // What the window tells its owner.
  struct Callbacks {
    std::function<void(WindowEvent)> on_event;
    // A page's call: the posted text, and the one way to answer it (main thread; dropping it
    // unanswered answers undefined).
    std::function<void(std::string message, std::function<void(std::string)> answer)> on_message;
  };

  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;                  // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view = nullptr;                // owned by the window; none until the page loads
  WebKitUserContentManager* content = nullptr;  // owned by the view
  std::optional<PressPoint> last_press;
  // Where the window's frame is, in application pixels, while it is shown: as the window
  // manager placed it when it showed it, and since then moved or resized. Before that, X tells
  // where it first made the window.
  std::optional<GdkRectangle> frame;
  std::optional<GdkPoint> asked_position;  // the last place the window was sent to
  // What the frame was last asked to become and has not shown yet.
  std::optional<GdkRectangle> asked;
  // Ends the wait for what was asked once the window manager has gone quiet without showing it.
  Timeout settle;
  // Loads the page again after its web process ended.
  Timeout reload;
  PageReloadBackoff reload_backoff;
  GdkPoint border{0, 0};  // how much wider and taller the frame is than the window, once shown
  bool focus_when_mapped = false;
  bool shown_before = false;  // the window manager has shown it once
  // Focused was told and Unfocused not yet: the application's focus may sit in another of its
  // windows or in a grab of its own meanwhile.
  bool holds_focus = false;
  std::map<std::int64_t, std::string> listeners;  // the page's listener ids and their events
  Callbacks callbacks;
  WindowEventHandler on_window_event;                 // the application's handler, may be empty
  std::vector<std::pair<gpointer, gulong>> handlers;  // signal handlers that refer to this window
};

// Builds the window with the options applied, hidden and still without its page.
// `skip_taskbar` is the hint the activation policy gives it.
std::unique_ptr<WebWindow> make_web_window(const WindowOptions& options, bool skip_taskbar,
                                           WebWindow::Callbacks callbacks);

// Gives the window its web view, loading its page from the application's scheme with
// `bridge_script` (the core bridge script) injected; nothing when it has one. A `related_view`
// (may be null) lends the new view its web process, so that the application's pages share one.
void load_page(WebWindow& window, WebKitWebContext* web_context, WebKitWebView* related_view,
               const std::string& bridge_script);

// Gives the window another inner size, a window the user cannot resize included.
void resize_web_window(WebWindow& window, LogicalSize size);

// Moves the window's frame to (x, y), in application pixels.
void move_web_window(WebWindow& window, int x, int y);

// Where the window's frame is, and its size, in application pixels: as shown, or as asked for
// while it is not.
GdkPoint web_window_position(const WebWindow& window);
GdkRectangle web_window_frame(const WebWindow& window);

// Drops the window's handlers and destroys its widgets; no event reaches the owner any more.
void destroy_web_window(WebWindow& window);

// Drops the window's handlers and lets go of widgets that GTK is destroying already.
void forget_widgets(WebWindow& window);

// The scale factor of the monitor the window is on.
int window_scale(const WebWindow& window);

}  // namespace velmora::gtk

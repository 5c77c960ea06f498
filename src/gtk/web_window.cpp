/*
 * Builds and runs each application window: a GtkWindow holding a WebKit view whose page talks to
 * the application through script messages that take a reply. make_web_window sets up the hidden,
 * realized window and load_page later adds the view and its page. The frame, border and pending
 * request fields are kept in step with the window manager's replies: ask_geometry records each
 * move or resize as it is made, read_frame accepts what is shown once it matches the request or
 * the settle timer runs out, and the getters report the request until then. Every signal handler
 * is recorded in handlers so that forget_widgets or destroy_web_window can disconnect them all.
 */
#include "gtk/web_window.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "gtk/bridge_script.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/key_press_delivery.hpp"
#include "gtk/page_recovery.hpp"
#include "gtk/page_scheme.hpp"
#include "gtk/signal.hpp"
#include "gtk/sized_web_view.hpp"

namespace velmora::gtk {

namespace {

// Rounds to the nearest whole pixel, halves away from zero: 799.5 gives 800 and -2.5 gives -3.
int logical(double points) {
  return static_cast<int>(std::lround(points));
}

// Holds a page's pending reply and the script context its answer is made in.
struct PendingReply {
  // Both references are taken in the constructor, so the reply can still be answered after the
  // signal handler has returned; copying is deleted so each reference is released exactly once.
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void answer(const std::string& text) const {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }
};

// Every handler that captures the window goes through here, so that forget_widgets and
// destroy_web_window can disconnect it before the WebWindow goes away.
template <typename Signature, typename Fn>
void connect_for(WebWindow& window, gpointer instance, const char* signal, Fn fn) {
  window.handlers.emplace_back(instance,
                               connect_signal<Signature>(instance, signal, std::move(fn)));
}

// The RGBA visual is used only when the screen offers one; app-paintable stops GTK painting its
// background over the transparent area.
void make_transparent(WebWindow& window) {
  GdkScreen* screen = gtk_widget_get_screen(window.window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr) {
    gtk_widget_set_visual(window.window, visual);
  }
  gtk_widget_set_app_paintable(window.window, TRUE);
}

// A window the user cannot resize returns early without a minimum size hint; its size is held
// instead by the view's size request set in load_page and resize_web_window.
void apply_size(WebWindow& window) {
  const auto& options = window.options;
  const int width = logical(options.inner_size.width);
  const int height = logical(options.inner_size.height);
  GtkWindow* gtk_window = GTK_WINDOW(window.window);
  gtk_window_set_default_size(gtk_window, width, height);
  if (!options.resizable) {
    gtk_window_set_resizable(gtk_window, FALSE);
    return;
  }
  if (options.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = logical(options.min_inner_size->width);
    geometry.min_height = logical(options.min_inner_size->height);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
}

// Returns true when the decision has been ignored here, which stops the signal; new-window
// requests are always refused, a navigation is refused when it has no URI or leaves the
// application's origin, and every other decision type is left to WebKit.
bool refuse_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return false;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !is_app_origin(uri)) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  return false;
}

bool same_geometry(const GdkRectangle& a, const GdkRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The frame as last asked for, else as shown, else as about to show.
GdkRectangle current_geometry(const WebWindow& window) {
  // A pending request wins, so a move or resize asked for just now is reported before the window
  // manager has acted on it.
  if (window.asked) {
    return *window.asked;
  }
  if (window.frame) {
    return *window.frame;
  }
  // Nothing known yet: GTK's position, replaced by the last place asked for, plus the inner size
  // and any border learned at an earlier showing.
  GdkRectangle geometry{};
  gtk_window_get_position(GTK_WINDOW(window.window), &geometry.x, &geometry.y);
  if (window.asked_position) {
    geometry.x = window.asked_position->x;
    geometry.y = window.asked_position->y;
  }
  if (window.options.resizable) {
    gtk_window_get_size(GTK_WINDOW(window.window), &geometry.width, &geometry.height);
  } else {
    // The size it was last given is the one it has or is about to have.
    geometry.width = logical(window.options.inner_size.width);
    geometry.height = logical(window.options.inner_size.height);
  }
  // For example, an inner size of 800x600 with a border of {0, 37} gives a frame of 800x637;
  // before any showing the border is {0, 0}.
  geometry.width += window.border.x;
  geometry.height += window.border.y;
  return geometry;
}

// Notes what the window is being asked to become, from what it is or was last asked to be:
// the frame's new place, or the frame around a new inner size.
void ask_geometry(WebWindow& window, std::optional<GdkPoint> position,
                  std::optional<GdkPoint> inner_size) {
  // For example, with a frame of {100, 100, 810, 637}, a border of {10, 37} and a new inner size
  // of 1000x700, the target is {100, 100, 1010, 737}.
  GdkRectangle target = current_geometry(window);
  if (position) {
    target.x = position->x;
    target.y = position->y;
  }
  if (inner_size) {
    target.width = inner_size->x + window.border.x;
    target.height = inner_size->y + window.border.y;
  }
  window.asked = target;
  // While shown, the frame takes the request at once too, so web_window_frame reports it even
  // before a configure event arrives.
  if (window.frame) {
    window.frame = target;
  }
}

// How long the window manager stays quiet before what it shows is taken for where it put the
// window, although it is not what was asked.
constexpr std::chrono::seconds kWindowManagerQuiet{2};

// Called when the window is mapped, on each configure event while shown, and when the settle timer
// fires.
void read_frame(WebWindow& window) {
  GdkWindow* gdk_window = window.window != nullptr ? gtk_widget_get_window(window.window) : nullptr;
  if (gdk_window == nullptr) {
    return;
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  // Each differing reading restarts the two-second wait, because Timeout::start stops the running
  // call first; the request stays the reported frame meanwhile.
  if (window.asked && !same_geometry(frame, *window.asked)) {
    // A window manager works through the requests in steps, keeping the window on the screen
    // between them: what it shows meanwhile says nothing of where the window will be.
    window.frame = *window.asked;
    // The timer belongs to the window and is stopped by unmap, forget_widgets and
    // destroy_web_window, and its destructor cancels it too.
    window.settle.start(kWindowManagerQuiet, [&window] {
      // With the request dropped, the next reading is accepted as it is, whatever it shows.
      window.asked.reset();
      read_frame(window);
    });
    return;
  }
  window.asked.reset();
  window.settle.stop();
  window.frame = frame;
  if (window.options.decorations) {
    int width = 0;
    int height = 0;
    gdk_window_get_geometry(gdk_window, nullptr, nullptr, &width, &height);
    // Frame extents minus the window's own size, clamped at zero; without decorations the border
    // keeps its value.
    window.border = GdkPoint{std::max(0, frame.width - width), std::max(0, frame.height - height)};
  }
}

// A window the user may resize that shows larger than the work area of its screen, its frame
// included, is made to fit it, and moved into it: its page scrolls instead of running off the
// screen. Only at its first showing: later the user decides.
void fit_into_work_area(WebWindow& window) {
  // For example, with a work area of {0, 0, 1920, 1040}, a frame of {100, 50, 1210, 1237} and a
  // size of 1200x1200, the border is 10x37, the size fits to 1200x1003, the frame becomes 1040
  // tall, and y is clamped to 0 while x stays at 100.
  GtkWidget* widget = window.window;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkMonitor* monitor = gdk_window != nullptr ? gdk_display_get_monitor_at_window(
                                                    gtk_widget_get_display(widget), gdk_window)
                                              : nullptr;
  if (monitor == nullptr || !window.frame) {
    return;
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const GdkRectangle frame = *window.frame;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  // The std::max keeps at least one pixel when the border alone is larger than the work area.
  const int fitting_width = std::max(1, std::min(width, area.width - (frame.width - width)));
  const int fitting_height = std::max(1, std::min(height, area.height - (frame.height - height)));
  const int frame_width = frame.width - width + fitting_width;
  const int frame_height = frame.height - height + fitting_height;
  const int x = std::max(area.x, std::min(frame.x, area.x + area.width - frame_width));
  const int y = std::max(area.y, std::min(frame.y, area.y + area.height - frame_height));
  if (fitting_width == width && fitting_height == height && x == frame.x && y == frame.y) {
    return;
  }
  // The new size is recorded first, then move_web_window adds the place, so the pending request
  // holds both before the window manager answers.
  ask_geometry(window, std::nullopt, GdkPoint{fitting_width, fitting_height});
  gtk_window_resize(GTK_WINDOW(widget), fitting_width, fitting_height);
  move_web_window(window, x, y);
}

void connect_window_signals(WebWindow& window) {
  WebWindow* self = &window;
  connect_for<gboolean(GtkWidget*, GdkEventFocus*)>(
      window, window.window, "focus-in-event", [self](GtkWidget*, GdkEventFocus*) -> gboolean {
        self->callbacks.on_event(WindowEvent::Focused);
        return FALSE;
      });
  connect_for<gboolean(GtkWidget*, GdkEventFocus*)>(
      window, window.window, "focus-out-event", [self](GtkWidget*, GdkEventFocus*) -> gboolean {
        self->callbacks.on_event(WindowEvent::Unfocused);
        return FALSE;
      });
  // In order: focus once if promised, read the real frame, then fit on the first showing only,
  // since fitting uses the frame just read.
  connect_for<gboolean(GtkWidget*, GdkEvent*)>(
      window, window.window, "map-event", [self](GtkWidget* widget, GdkEvent*) -> gboolean {
        // Without a window manager nothing hands a new window the focus it was promised.
        if (std::exchange(self->focus_when_mapped, false)) {
          gtk_window_present(GTK_WINDOW(widget));
        }
        read_frame(*self);
        if (!std::exchange(self->shown_before, true) && self->options.resizable) {
          fit_into_work_area(*self);
        }
        return FALSE;
      });
  // A hidden window forgets its shown frame and any pending request, so its geometry is worked out
  // again and a new showing reads it afresh.
  connect_for<gboolean(GtkWidget*, GdkEvent*)>(window, window.window, "unmap-event",
                                               [self](GtkWidget*, GdkEvent*) -> gboolean {
                                                 self->frame.reset();
                                                 self->asked.reset();
                                                 self->settle.stop();
                                                 return FALSE;
                                               });
  // Before the first map there is no frame, and events then are left alone; map-event reads it.
  connect_for<gboolean(GtkWidget*, GdkEventConfigure*)>(
      window, window.window, "configure-event", [self](GtkWidget*, GdkEventConfigure*) -> gboolean {
        // Moved or resized by the window manager or the user, once shown.
        if (self->frame) {
          read_frame(*self);
        }
        return FALSE;
      });
  // The callback is copied because the owner may drop the WebWindow, and with it the stored
  // std::function, while it runs.
  connect_for<void(GtkWidget*)>(window, window.window, "destroy", [self](GtkWidget*) {
    // The owner forgets the window on this event: nothing of it may be touched afterwards.
    const auto on_event = self->callbacks.on_event;
    on_event(WindowEvent::Destroyed);
  });
}

void connect_page_signals(WebWindow& window) {
  WebWindow* self = &window;
  // Only single presses are kept; the double and triple press events GTK also sends leave the
  // first press in place.
  connect_for<gboolean(GtkWidget*, GdkEventButton*)>(
      window, window.view, "button-press-event",
      [self](GtkWidget*, GdkEventButton* event) -> gboolean {
        if (event->type == GDK_BUTTON_PRESS) {
          self->last_press = PressPoint{event->x_root, event->y_root, event->button, event->time};
        }
        return FALSE;
      });
  deliver_every_key_press(window.view, window.handlers);
  connect_for<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
      window, window.view, "decide-policy",
      [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
          -> gboolean { return refuse_navigation(decision, type) ? TRUE : FALSE; });
  // The engine's own menu (Back, Forward, Reload...) has no place in the application's pages.
  connect_for<gboolean(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*)>(
      window, window.view, "context-menu",
      [](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*) -> gboolean {
        return TRUE;
      });
  // Returning null lets no new view be created for window.open or target links.
  connect_for<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
      window, window.view, "create",
      [](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* { return nullptr; });
  // Committed is when the new document replaces the old, so its listener ids and any press in the
  // old page no longer apply.
  connect_for<void(WebKitWebView*, WebKitLoadEvent)>(window, window.view, "load-changed",
                                                     [self](WebKitWebView*, WebKitLoadEvent event) {
                                                       // A new document starts without listeners
                                                       // and without presses.
                                                       if (event == WEBKIT_LOAD_COMMITTED) {
                                                         self->listeners.clear();
                                                         self->last_press.reset();
                                                       }
                                                     });
  connect_for<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
      window, window.view, "web-process-terminated",
      [self](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
        reload_after_process_end(*self, reason);
      });
  // The detail after "::" limits the signal to messages sent to this handler name.
  const std::string signal =
      "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  connect_for<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
      window, window.content, signal.c_str(),
      [self](WebKitUserContentManager*, JSCValue* value,
             WebKitScriptMessageReply* reply) -> gboolean {
        // A shared pointer lets the answer function be copied as std::function requires, while the
        // reply stays referenced until the last copy is gone; a message that is not a string
        // arrives as empty text.
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        std::string message;
        if (jsc_value_is_string(value)) {
          GCharPtr text(jsc_value_to_string(value));
          message = text.get();
        }
        self->callbacks.on_message(std::move(message),
                                   [pending](std::string text) { pending->answer(text); });
        // TRUE tells WebKit the reply is taken care of here, answered now or later through the
        // answer function.
        return TRUE;
      });
}

}  // namespace

// The window is realized but not shown, so it has a GdkWindow and a scale factor before its first
// showing.
std::unique_ptr<WebWindow> make_web_window(const WindowOptions& options, bool skip_taskbar,
                                           WebWindow::Callbacks callbacks) {
  auto window = std::make_unique<WebWindow>();
  window->label = options.label;
  window->options = options;
  window->callbacks = std::move(callbacks);

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, options.title.c_str());
  gtk_window_set_decorated(gtk_window, options.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(gtk_window, options.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(gtk_window, skip_taskbar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(gtk_window, options.focus ? TRUE : FALSE);
  if (options.transparent) {
    make_transparent(*window);
  }
  apply_size(*window);
  // Moving before the first showing leaves a pending request; read_frame on map then compares the
  // placement with it.
  if (options.position) {
    move_web_window(*window, logical(options.position->x), logical(options.position->y));
  }
  connect_window_signals(*window);
  gtk_widget_realize(window->window);
  return window;
}

// Does nothing when the window already has a view or its widgets are gone.
void load_page(WebWindow& window, WebKitWebContext* web_context, WebKitWebView* related_view,
               const std::string& bridge_script) {
  if (window.view != nullptr || window.window == nullptr) {
    return;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // No world name is given, so the handler is registered in the page's default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandlerName).c_str(), nullptr);

  // Each view keeps a content manager of its own, so a page's calls arrive labelled by window.
  // A related view brings its web context along, and WebKit refuses to be told one beside it.
  const GType type = sized_web_view_type();
  window.view = WEBKIT_WEB_VIEW(related_view != nullptr
                                    ? g_object_new(type, "user-content-manager", content,
                                                   "related-view", related_view, nullptr)
                                    : g_object_new(type, "web-context", web_context,
                                                   "user-content-manager", content, nullptr));
  window.content = content;
  // webkit_user_content_manager_new returned a reference of its own; after this the view's
  // reference is the only one.
  g_object_unref(content);  // the view holds it

  WebKitSettings* settings = webkit_web_view_get_settings(window.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  const WindowOptions& options = window.options;
  if (options.transparent) {
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(window.view, &clear);
  }
  // Without this size request a non-resizable window could shrink below its inner size.
  if (!options.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(window.view), logical(options.inner_size.width),
                                logical(options.inner_size.height));
  }
  gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
  gtk_widget_show(GTK_WIDGET(window.view));
  // Signals are connected before the first load, so its load-changed and decide-policy calls are
  // seen.
  connect_page_signals(window);

  webkit_web_view_load_uri(window.view, page_url(options.page).c_str());
}

void resize_web_window(WebWindow& window, LogicalSize size) {
  const int width = logical(size.width);
  const int height = logical(size.height);
  // The frame grows with the window; the window manager tells its new size later.
  ask_geometry(window, std::nullopt, GdkPoint{width, height});
  window.options.inner_size = size;
  // A window the user cannot resize is as large as its view is told to be.
  if (window.view != nullptr && !window.options.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(window.view), width, height);
  }
  // The default size is what a hidden window shows with next; gtk_window_resize changes a shown
  // one.
  gtk_window_set_default_size(GTK_WINDOW(window.window), width, height);
  gtk_window_resize(GTK_WINDOW(window.window), width, height);
}

void move_web_window(WebWindow& window, int x, int y) {
  ask_geometry(window, GdkPoint{x, y}, std::nullopt);
  // Kept for current_geometry, which uses it when the window has no frame or request to report.
  window.asked_position = GdkPoint{x, y};
  gtk_window_move(GTK_WINDOW(window.window), x, y);
}

GdkRectangle web_window_frame(const WebWindow& window) {
  // While shown the frame is reported; otherwise the pending request, or the geometry worked out
  // from the last place and size.
  return window.frame ? *window.frame : current_geometry(window);
}

GdkPoint web_window_position(const WebWindow& window) {
  const GdkRectangle frame = web_window_frame(window);
  return GdkPoint{frame.x, frame.y};
}

// The widgets are not destroyed here, only their pointers are cleared, for windows GTK is already
// taking down.
void forget_widgets(WebWindow& window) {
  window.settle.stop();
  window.reload.stop();
  for (const auto& [instance, id] : window.handlers) {
    g_signal_handler_disconnect(instance, id);
  }
  window.handlers.clear();
  window.window = nullptr;
  window.view = nullptr;
  window.content = nullptr;
}

void destroy_web_window(WebWindow& window) {
  window.settle.stop();
  window.reload.stop();
  // Disconnecting before gtk_widget_destroy keeps the destroy handler from telling the owner
  // Destroyed.
  for (const auto& [instance, id] : window.handlers) {
    g_signal_handler_disconnect(instance, id);
  }
  window.handlers.clear();
  if (window.window != nullptr) {
    gtk_widget_destroy(window.window);
    window.window = nullptr;
    window.view = nullptr;
    window.content = nullptr;
  }
}

int window_scale(const WebWindow& window) {
  // 1 once the widgets are gone.
  return window.window != nullptr ? gtk_widget_get_scale_factor(window.window) : 1;
}

}  // namespace velmora::gtk

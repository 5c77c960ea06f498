/*
 * Keeps the windows in a map by label and carries out the window operations on it. Public calls
 * move to the main thread through on_main or with_window, and find_window treats an entry whose
 * widget is gone as absent. Pages are made lazily by ensure_page: at creation when visible or not
 * deferring, or when a window is shown, measured or asked for by tests, with every page sharing
 * one web process. An Unfocused event is deferred to an idle settle_focus, which reports the loss
 * only when the whole application has lost the focus. Geometry converts between GDK's application
 * pixels and device pixels by the scale factor.
 */
#include <algorithm>
#include <cstdint>

#include "bundle/bundle.hpp"
#include "gtk/application_focus.hpp"
#include "gtk/bridge_script.hpp"
#include "gtk/gtk_framework.hpp"
#include "gtk/signal.hpp"
#include "gtk/web_window.hpp"

namespace velmora::gtk {

WebWindow* GtkFramework::find_window(std::string_view label) {
  const auto it = windows_.find(label);
  // An entry whose widget is already gone counts as absent.
  return it == windows_.end() || it->second->window == nullptr ? nullptr : it->second.get();
}

bool GtkFramework::has_window(std::string_view label) {
  bool found = false;
  (void)main_thread_.invoke([&] { found = find_window(label) != nullptr; });
  return found;
}

Status GtkFramework::create_window(const WindowOptions& options, WindowEventHandler on_event) {
  return on_main<Status>([&] { return create_window_on_main(options, std::move(on_event)); });
}

Status GtkFramework::create_window_on_main(const WindowOptions& options,
                                           WindowEventHandler on_event) {
  // Checked against every entry, including one whose widget is gone.
  if (windows_.contains(options.label)) {
    return fail("a window labelled `" + options.label + "` exists already");
  }
  if (web_context_ == nullptr) {
    return fail("the application is not running");
  }
  // The label is copied because the callbacks outlive `options`; on_window_event looks the window
  // up by label each time and ignores a label no longer in the map.
  const std::string label = options.label;
  WebWindow::Callbacks callbacks;
  callbacks.on_event = [this, label](WindowEvent event) { on_window_event(label, event); };
  callbacks.on_message = [this, label](std::string message,
                                       std::function<void(std::string)> answer) {
    on_script_message(label, message, std::move(answer));
  };
  // The same rule as apply_policy_to: the Accessory policy or the window's own skip_taskbar hides
  // it from the taskbar.
  auto window =
      make_web_window(options, policy_ == ActivationPolicy::Accessory || options.skip_taskbar,
                      std::move(callbacks));
  window->on_window_event = std::move(on_event);
  gtk_application_add_window(application_, GTK_WINDOW(window->window));
  WebWindow& made = *windows_.emplace(label, std::move(window)).first->second;
  // A visible window gets its page at once even while start-up defers pages.
  if (options.visible || !deferring_pages_) {
    ensure_page(made);
  }
  if (options.visible) {
    made.focus_when_mapped = options.focus;
    gtk_widget_show(made.window);
  }
  return {};
}

void GtkFramework::ensure_page(WebWindow& window) {
  if (window.view != nullptr) {
    return;
  }
  // Any page already open lends its web process: one serves every window.
  WebKitWebView* related = nullptr;
  // The first window in label order that has a view lends its web process; the very first page is
  // loaded with none.
  for (const auto& [label, other] : windows_) {
    if (other->view != nullptr) {
      related = other->view;
      break;
    }
  }
  // The pages name the version the update check compares releases with.
  load_page(window, web_context_, related,
            core_bridge_script(bundle_->package_info.version.text()));
}

void GtkFramework::load_deferred_pages() {
  // Cleared first, so windows created from here on get their pages at once; entries whose widget
  // is gone are skipped.
  deferring_pages_ = false;
  for (auto& [label, window] : windows_) {
    if (window->window != nullptr) {
      ensure_page(*window);
    }
  }
}

void GtkFramework::on_window_event(const std::string& label, WindowEvent event) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) {
    return;
  }
  WebWindow& window = *it->second;
  if (event == WindowEvent::Unfocused) {
    // Told once the application as a whole has lost the focus (settle_focus).
    if (focus_check_ == 0) {
      focus_check_ = g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          +[](gpointer data) -> gboolean {
            guarded("focus", [&] { static_cast<GtkFramework*>(data)->settle_focus(); });
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
    }
    return;
  }
  // Copied before a Destroyed entry is erased, because erasing frees the WebWindow that holds it;
  // the handler runs after the map is updated.
  WindowEventHandler handler = window.on_window_event;
  if (event == WindowEvent::Focused) {
    window.holds_focus = true;
  } else if (event == WindowEvent::Destroyed) {
    forget_widgets(window);
    windows_.erase(it);
  }
  if (handler) {
    handler(event);
  }
}

void GtkFramework::settle_focus() {
  // Cleared first, so the next Unfocused event schedules a new check.
  focus_check_ = 0;
  // The keyboard focus left a window. Events queued with that one have been handled by now, so
  // a focus that went to another window of the application has arrived there. A drop-down list
  // or a menu of a page holds the pointer and keyboard: while it is open the focus stays ours.
  if (application_holds_focus()) {
    return;
  }
  // Labels are collected before any handler runs, because a handler may close windows and change
  // the map; each handler is copied so closing its own window cannot free the function while it
  // runs.
  std::vector<std::string> losing;
  for (auto& [label, window] : windows_) {
    if (window->holds_focus) {
      window->holds_focus = false;
      losing.push_back(label);
    }
  }
  for (const std::string& label : losing) {
    const auto it = windows_.find(label);  // an earlier handler may have closed it
    if (it != windows_.end() && it->second->on_window_event) {
      WindowEventHandler handler = it->second->on_window_event;
      handler(WindowEvent::Unfocused);
    }
  }
}

Status GtkFramework::set_window_event_handler(std::string_view label, WindowEventHandler on_event) {
  return with_window<Status>(label, [&](WebWindow& window) -> Status {
    window.on_window_event = std::move(on_event);
    return {};
  });
}

Status GtkFramework::show_window(std::string_view label) {
  return with_window<Status>(label, [&](WebWindow& window) -> Status {
    // Shown with its page, so a window hidden during start-up is never shown empty.
    ensure_page(window);
    gtk_widget_show(window.window);
    return {};
  });
}

Status GtkFramework::hide_window(std::string_view label) {
  return with_window<Status>(label, [&](WebWindow& window) -> Status {
    // Cleared so a focus asked for earlier is not taken when the window is shown again later.
    window.focus_when_mapped = false;
    gtk_widget_hide(window.window);
    return {};
  });
}

Status GtkFramework::focus_window(std::string_view label) {
  return with_window<Status>(label, [&](WebWindow& window) -> Status {
    // Refused for a hidden window; focus_window does not show it.
    if (!gtk_widget_get_visible(window.window)) {
      return fail("a hidden window cannot take the focus");
    }
    // A window that has just been shown may not be on the screen yet; it takes the focus again
    // once it is.
    window.focus_when_mapped = true;
    gtk_window_present(GTK_WINDOW(window.window));
    // The keys go to the page, to whatever had its focus there: the view is the window's focus.
    if (window.view != nullptr) {
      gtk_widget_grab_focus(GTK_WIDGET(window.view));
    }
    return {};
  });
}

Status GtkFramework::raise_window(std::string_view label) {
  return with_window<Status>(label, [&](WebWindow& window) -> Status {
    GdkWindow* gdk_window = gtk_widget_get_window(window.window);
    // Both checks are needed: a window with no GdkWindow yet cannot be raised.
    if (!gtk_widget_get_visible(window.window) || gdk_window == nullptr) {
      return fail("a hidden window cannot be raised");
    }
    gdk_window_raise(gdk_window);
    return {};
  });
}

Status GtkFramework::close_window(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    const auto it = windows_.find(label);
    if (it == windows_.end() || it->second->window == nullptr) {
      return no_window(label);
    }
    // Removed from the map before it is destroyed, so the Destroyed event from the widget finds no
    // entry; the handler instead gets Destroyed once, posted to run after this call returns.
    std::unique_ptr<WebWindow> window = std::move(it->second);
    windows_.erase(it);
    WindowEventHandler handler = std::move(window->on_window_event);
    destroy_web_window(*window);
    if (handler) {
      main_thread_.post([handler = std::move(handler)] { handler(WindowEvent::Destroyed); });
    }
    return {};
  });
}

Status GtkFramework::move_window(std::string_view label, PhysicalPosition position) {
  return with_window<Status>(label, [&](WebWindow& window) -> Status {
    // Device pixels are divided by the scale and truncated: (301, 150) at scale 2 moves the window
    // to (150, 75).
    const int scale = std::max(1, window_scale(window));
    move_web_window(window, position.x / scale, position.y / scale);
    return {};
  });
}

Result<bool> GtkFramework::is_window_visible(std::string_view label) {
  return with_window<Result<bool>>(label, [&](WebWindow& window) -> Result<bool> {
    return gtk_widget_get_visible(window.window) != FALSE;
  });
}

Result<PhysicalSize> GtkFramework::window_outer_size(std::string_view label) {
  return with_window<Result<PhysicalSize>>(label, [&](WebWindow& window) -> Result<PhysicalSize> {
    // A window without its page has not the size it will show in yet.
    ensure_page(window);
    // The frame in application pixels is scaled up, and negative sizes become 0.
    const int scale = std::max(1, window_scale(window));
    const GdkRectangle frame = web_window_frame(window);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, frame.width * scale)),
                        static_cast<std::uint32_t>(std::max(0, frame.height * scale))};
  });
}

Result<PhysicalPosition> GtkFramework::window_outer_position(std::string_view label) {
  return with_window<Result<PhysicalPosition>>(
      label, [&](WebWindow& window) -> Result<PhysicalPosition> {
        const int scale = std::max(1, window_scale(window));
        const GdkPoint position = web_window_position(window);
        return PhysicalPosition{position.x * scale, position.y * scale};
      });
}

Status GtkFramework::set_window_inner_size(std::string_view label, LogicalSize size) {
  return with_window<Status>(label, [&](WebWindow& window) -> Status {
    resize_web_window(window, size);
    return {};
  });
}

Result<std::optional<Monitor>> GtkFramework::primary_monitor(std::string_view label) {
  return with_window<Result<std::optional<Monitor>>>(
      label, [&](WebWindow& window) -> Result<std::optional<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(window.window);
        // Without a primary monitor the first one is used; no monitor at all gives an empty
        // result.
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
          monitor = gdk_display_get_monitor(display, 0);
        }
        if (monitor == nullptr) {
          return std::optional<Monitor>();
        }
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        // Sizes are in device pixels: 1920 x 1080 at scale 2 gives 3840 x 2160 and a scale of 2.0.
        return std::optional<Monitor>(Monitor{{static_cast<std::uint32_t>(area.width * scale),
                                               static_cast<std::uint32_t>(area.height * scale)},
                                              static_cast<double>(scale)});
      });
}

Result<std::optional<PhysicalRect>> GtkFramework::work_area_at(PhysicalPosition point) {
  return on_main<Result<std::optional<PhysicalRect>>>([&] {
    GdkDisplay* display = gdk_display_get_default();
    // With no display or no monitors the result is empty.
    const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    // Monitors are laid out in application pixels; the point is in device pixels, so each
    // monitor is measured in its own scale. Without one that holds the point, the nearest.
    std::optional<PhysicalRect> found;
    std::int64_t best = -1;
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
      GdkRectangle geometry{};
      gdk_monitor_get_geometry(monitor, &geometry);
      const std::int64_t left = std::int64_t{geometry.x} * scale;
      const std::int64_t top = std::int64_t{geometry.y} * scale;
      // dx and dy are 0 inside the monitor, otherwise the gap to its nearest edge: for a 1920-wide
      // monitor at x 0 and scale 1, point x 2000 gives dx 81.
      const std::int64_t dx = std::max<std::int64_t>(
          {0, left - point.x, point.x - (left + geometry.width * scale - 1)});
      const std::int64_t dy =
          std::max<std::int64_t>({0, top - point.y, point.y - (top + geometry.height * scale - 1)});
      const std::int64_t distance = dx * dx + dy * dy;
      // A monitor replaces the best so far only when strictly nearer, so a tie keeps the earlier
      // one.
      if (best >= 0 && distance >= best) {
        continue;
      }
      best = distance;
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      found = PhysicalRect{{area.x * scale, area.y * scale},
                           {static_cast<std::uint32_t>(std::max(0, area.width * scale)),
                            static_cast<std::uint32_t>(std::max(0, area.height * scale))}};
    }
    return Result<std::optional<PhysicalRect>>(found);
  });
}

void GtkFramework::apply_policy_to(WebWindow& window) {
  // Recomputed from the current policy and the window's own option, the same rule as at creation.
  const gboolean skip =
      policy_ == ActivationPolicy::Accessory || window.options.skip_taskbar ? TRUE : FALSE;
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window.window), skip);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window.window), skip);
}

// For tests on the main thread only: no hop to the main thread is made.
GtkWindow* GtkFramework::gtk_window(std::string_view label) {
  WebWindow* window = find_window(label);
  return window != nullptr ? GTK_WINDOW(window->window) : nullptr;
}

WebKitWebView* GtkFramework::web_view(std::string_view label) {
  WebWindow* window = find_window(label);
  if (window != nullptr) {
    // Asking for the view creates the page if the window had none yet.
    ensure_page(*window);
  }
  return window != nullptr ? window->view : nullptr;
}
}  // namespace velmora::gtk

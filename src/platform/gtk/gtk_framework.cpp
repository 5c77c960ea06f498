/*
 * Runs a tray-style desktop application on GTK and WebKit: run() registers a GtkApplication,
 * starts the requested services, creates the declared windows from an idle callback inside the
 * loop, and tears everything down in finish_run on every way out. Public methods may be called
 * from other threads; most hop onto the main thread through on_main and work there on windows_,
 * the map of WebWindow entries keyed by label. Pages send messages that are routed either to the
 * built-in event and window commands or to the application's command handler, with each pending
 * answer kept by a numeric id until it is delivered. The tray item is a StatusNotifierItem whose
 * context menu is a GTK menu built here, and state read from other threads (exit status,
 * second-launch threads, tray bus name) sits behind mutex_.
 */
#include "platform/gtk/gtk_framework.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <utility>

#include "bundle/access_control.hpp"
#include "bundle/bundle.hpp"
#include "bundle/identity.hpp"
#include "keyring/secret_service_store.hpp"
#include "platform/declared_windows.hpp"
#include "platform/gtk/application_focus.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/keybinder_shortcuts.hpp"
#include "platform/gtk/libnotify_notifier.hpp"
#include "platform/gtk/page_scheme.hpp"
#include "platform/gtk/signal.hpp"
#include "platform/gtk/status_notifier.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/gtk/xdg_autostart.hpp"
#include "updater/restart.hpp"
#include "updater/self_updater_service.hpp"

namespace velmora::gtk {

namespace {

// Returned by on_main and run_page_script when the main thread no longer takes work.
constexpr std::string_view kLoopEnded = "the event loop has ended";
// How long the caller of run_page_script waits for the page's promise; the callback may still
// arrive later, and the shared promise keeps that late delivery valid.
constexpr auto kPageScriptLimit = std::chrono::seconds(30);

// One failure text for every method that looks a window up by label.
Failure no_window(std::string_view label) {
  return fail("no window labelled `" + std::string(label) + "`");
}

// Used both when no tray exists and when the id differs from the one given to create_tray.
Failure no_tray(std::string_view id) {
  return fail("no tray item `" + std::string(id) + "`");
}

// The themed icons installed with the application.
std::string application_icon_name() {
  // The same name is handed to the notifier and to the autostart entry.
  return std::string(kAppIdentifier);
}
std::string tray_icon_name() {
  return std::string(kAppIdentifier) + "-tray-symbolic";
}

// The pixels are copied into a heap vector that the pixbuf owns; the destroy callback deletes it
// once the pixbuf's last reference goes. Rows are width * 4 bytes of 8-bit RGBA with alpha, so a
// 32 x 32 image has a 128-byte stride and 4096 bytes.
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  auto* pixels = new std::vector<guchar>(image.pixels.begin(), image.pixels.end());
  return gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4),
      +[](guchar*, gpointer data) { delete static_cast<std::vector<guchar>*>(data); }, pixels);
}

// Decodes by writing the whole buffer to a PNG loader; returns a new reference the caller owns, or
// null if any step fails.
GdkPixbuf* pixbuf_from_png(const PngImage& image) {
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader ||
      !gdk_pixbuf_loader_write(loader.get(), image.png.data(), image.png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The loader owns its pixbuf, so it is referenced before the loader is released at the end of
  // this scope.
  return pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

// The windows' default icon: the 32 x 32 window icon and the larger application icons.
void set_default_icons(const Bundle& context) {
  // Each pixbuf added here carries one reference, which g_list_free_full drops once GTK has been
  // handed the list.
  GList* icons = nullptr;
  if (!context.default_window_icon.pixels.empty()) {
    icons = g_list_append(icons, pixbuf_from_rgba(context.default_window_icon));
  }
  for (const PngImage& image : context.application_icon) {
    // Only PNGs wider than the RGBA window icon are added, so at that size the window icon is the
    // one used: with a 32-pixel window icon, 16- and 32-pixel PNGs are skipped and 64- and
    // 128-pixel ones added.
    if (image.size > context.default_window_icon.width) {
      if (GdkPixbuf* pixbuf = pixbuf_from_png(image); pixbuf != nullptr) {
        icons = g_list_append(icons, pixbuf);
      }
    }
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// Copies the command line's argv into strings and frees the GLib array.
std::vector<std::string> command_line_arguments(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// A missing key or a non-integer value gives nullopt: {"handler": 3} yields 3, while {"handler":
// "3"} or {"handler": 3.5} yields nothing.
std::optional<std::int64_t> integer_arg(const Json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_number_integer()) {
    return std::nullopt;
  }
  return args[key].get<std::int64_t>();
}

}  // namespace

// Must run before any other GTK call, since the allowed backends are read when GTK initialises. On
// failure it tells a missing display variable apart from one that cannot be opened, naming DISPLAY
// when set and WAYLAND_DISPLAY otherwise.
Status open_display() {
  // X11 first, through XWayland in a Wayland session: only there can a window be placed under
  // the tray item and a global shortcut be grabbed.
  gdk_set_allowed_backends("x11,*");
  if (gtk_init_check(nullptr, nullptr)) {
    return {};
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return fail("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  return fail(std::string("cannot open the display ") +
              (display != nullptr && *display != '\0' ? display : wayland));
}

// The shortcut callback reads spec_.on_shortcut at each press, so the handler stored later by
// run() is the one called.
GtkFramework::GtkFramework()
    : positioner_(*this),
      credentials_(std::make_unique<SecretServiceStore>()),
      notifier_(std::make_unique<LibnotifyNotifier>(
          std::string(kDisplayName), application_icon_name(), std::string(kAppIdentifier))),
      shortcuts_(std::make_unique<KeybinderShortcuts>(
          main_thread_, [this](const Shortcut& shortcut, ShortcutState state) {
            if (spec_.on_shortcut) {
              spec_.on_shortcut(shortcut, state);
            }
          })) {
  // Resolved now: once an update has replaced the file, the kernel names the old, deleted one.
  if (auto executable = running_executable()) {
    executable_ = std::move(*executable);
  }
  // Made only after executable_ is resolved, because the autostart entry receives that path; if
  // resolution failed the path is left as default-constructed.
  autostart_ = std::make_unique<XdgAutostart>(
      std::string(kAppIdentifier), std::string(kDisplayName), application_icon_name(), executable_);
}

// Ending the main thread first stops further posted work. The threads are swapped out under the
// lock but joined after it is released, so a second-launch handler that calls request_exit, which
// takes mutex_, can still finish.
GtkFramework::~GtkFramework() {
  main_thread_.end();
  std::vector<std::thread> threads;
  {
    std::lock_guard hold(mutex_);
    threads.swap(second_launch_threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

// Runs work on the main thread and returns its result. The result is read as soon as invoke
// returns, so a false return or an empty out both mean the work never ran, and the caller gets the
// loop-ended failure.
template <typename R, typename F>
R GtkFramework::on_main(F&& work) {
  std::optional<R> out;
  if (!main_thread_.invoke([&] { out.emplace(work()); }) || !out) {
    return R(fail(std::string(kLoopEnded)));
  }
  return std::move(*out);
}

// Blocks in the GTK loop until quit; the calling thread becomes the main thread for every on_main
// call. Each return path goes through finish_run.
Result<int> GtkFramework::run(const Bundle& context, RunPlan spec) {
  main_thread_.adopt_current_thread();
  context_ = &context;
  spec_ = std::move(spec);
  // Without SingleInstance the application is NON_UNIQUE, so every launch runs on its own instead
  // of forwarding to a running one.
  const bool single_instance = std::find(spec_.services.begin(), spec_.services.end(),
                                         Service::SingleInstance) != spec_.services.end();

  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
  application_ = gtk_application_new(context.config.identifier.c_str(), flags);
  GApplication* application = G_APPLICATION(application_);
  connect_signal<void(GApplication*)>(application, "startup", [](GApplication* app) {
    // A tray application lives without windows.
    g_application_hold(app);
  });
  connect_signal<int(GApplication*, GApplicationCommandLine*)>(
      application, "command-line", [this](GApplication*, GApplicationCommandLine* command_line) {
        // The primary instance's own command line, or a second launch with no handler, is accepted
        // without action.
        if (!g_application_command_line_get_is_remote(command_line) || !spec_.on_second_instance) {
          return 0;
        }
        auto args = command_line_arguments(command_line);
        const char* cwd = g_application_command_line_get_cwd(command_line);
        std::string working_dir = cwd != nullptr ? cwd : "";
        // The application hears of a second launch on a thread of its own.
        std::lock_guard hold(mutex_);
        // Each handler runs off the main loop so a slow handler does not stall the windows; the
        // threads are joined in finish_run or the destructor.
        second_launch_threads_.emplace_back(
            [this, args = std::move(args), working_dir = std::move(working_dir)]() mutable {
              guarded("second launch",
                      [&] { spec_.on_second_instance(std::move(args), std::move(working_dir)); });
            });
        return 0;
      });
  // Activating quit goes through request_exit, so status 0 is recorded only if no other status
  // came first; the Ctrl+Q accelerator for it is set by set_activation_policy.
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  connect_signal<void(GSimpleAction*, GVariant*)>(
      quit, "activate", [this](GSimpleAction*, GVariant*) { request_exit(0); });
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(quit));
  // The action map holds its own reference, so this one is dropped.
  g_object_unref(quit);

  // The pointers point into spec_.args, a member that outlives g_application_run. argc leaves out
  // the closing null: three arguments give a vector of four and argc 3.
  std::vector<char*> argv;
  for (auto& arg : spec_.args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);

  GError* raw_error = nullptr;
  // Registration decides whether this process is the primary instance or a remote one; on failure
  // finish_run releases the application object.
  if (!g_application_register(application, nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    finish_run();
    return fail(std::string("the application cannot register on the session bus: ") +
                (error ? error->message : "unknown error"));
  }
  if (g_application_get_is_remote(application)) {
    // A second launch: the running instance gets the arguments; this one ends.
    const int status = g_application_run(application, argc, argv.data());
    finish_run();
    return status;
  }

  // Services start before the loop, so a failure here returns without any window being made.
  if (auto started = start_services(); !started) {
    finish_run();
    return started.error();
  }
  // Window creation is deferred to an idle callback so it runs inside the loop, after the startup
  // signal has placed its hold.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        guarded("start-up", [&] { static_cast<GtkFramework*>(data)->start_running(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_application_run(application, argc, argv.data());

  // A start-up failure wins over the exit status; with no exit requested the status is 0.
  const auto failure = start_failure_;
  int status = 0;
  {
    std::lock_guard hold(mutex_);
    status = exit_status_.value_or(0);
  }
  finish_run();
  if (failure) {
    return *failure;
  }
  return status;
}

// Sets the default icons, builds the updater service, and initialises the services that need it;
// only a Notifications failure aborts. The web context is made last, and create_window_on_main
// refuses until it exists.
Status GtkFramework::start_services() {
  set_default_icons(*context_);
  updater_service_ = std::make_unique<SelfUpdaterService>(
      SelfUpdaterService::from_bundle(*context_, spec_.update_manifest_url));
  for (const Service service : spec_.services) {
    switch (service) {
      case Service::Notifications:
        if (auto ready = notifier_->initialise(); !ready) {
          return ready;
        }
        break;
      case Service::GlobalShortcut:
        shortcuts_->initialise();
        break;
      case Service::SingleInstance:  // the application's registration on the bus
      case Service::WindowPositioner:
      case Service::LaunchAtLogin:
      case Service::Updater:  // made when asked for
        break;
    }
  }
  web_context_ = webkit_web_context_new();
  // The pages come from the program itself: a cache of other sites' resources would hold nothing.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Registered on the shared context, so every window made from it loads pages through this
  // scheme.
  register_page_scheme(web_context_, *context_);
  return {};
}

// Declared windows with create set are made first so the setup callback can find them. The first
// window failure records the error, quits the loop and skips setup; a setup failure also quits.
void GtkFramework::start_running() {
  for (const WindowConfig& declared : context_->config.windows) {
    if (!declared.create) {
      continue;
    }
    if (auto made = create_window_on_main(window_options_from_config(declared), {}); !made) {
      start_failure_ = made.error();
      g_application_quit(G_APPLICATION(application_));
      return;
    }
  }
  if (spec_.setup) {
    if (auto set_up = spec_.setup(); !set_up) {
      start_failure_ = set_up.error();
      g_application_quit(G_APPLICATION(application_));
    }
  }
}

// Teardown in an order that keeps callbacks off freed state: the main thread is ended first, then
// pending idle and timeout sources are removed, the tray menu (held by ref_sink) is destroyed and
// released, and windows are destroyed. Clearing pending_answers_ makes late command replies find
// nothing. Threads are joined before the web context and the application are released.
void GtkFramework::finish_run() {
  main_thread_.end();
  tray_.reset();
  if (focus_check_ != 0) {
    g_source_remove(focus_check_);
    focus_check_ = 0;
  }
  if (menu_retry_ != 0) {
    g_source_remove(menu_retry_);
    menu_retry_ = 0;
  }
  if (tray_menu_ != nullptr) {
    gtk_widget_destroy(tray_menu_);
    g_object_unref(tray_menu_);
    tray_menu_ = nullptr;
  }
  shortcuts_->release_all();
  for (auto& [label, window] : windows_) {
    destroy_web_window(*window);
  }
  windows_.clear();
  pending_answers_.clear();
  std::vector<std::thread> threads;
  {
    std::lock_guard hold(mutex_);
    threads.swap(second_launch_threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
  if (web_context_ != nullptr) {
    g_object_unref(web_context_);
    web_context_ = nullptr;
  }
  if (application_ != nullptr) {
    g_object_unref(application_);
    application_ = nullptr;
  }
}

bool GtkFramework::run_on_main_thread(std::function<void()> work) {
  return main_thread_.invoke(std::move(work));
}

// Main-thread only, with no lock. An entry whose widget is already gone counts as absent, as
// between its destruction and the Destroyed event that removes it.
WebWindow* GtkFramework::find_window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() || it->second->window == nullptr ? nullptr : it->second.get();
}

// Reports false as well when the main thread no longer takes work.
bool GtkFramework::has_window(std::string_view label) {
  bool found = false;
  (void)main_thread_.invoke([&] { found = find_window(label) != nullptr; });
  return found;
}

Status GtkFramework::create_window(const WindowOptions& options, WindowEventHandler on_event) {
  return on_main<Status>([&] { return create_window_on_main(options, std::move(on_event)); });
}

// A label is refused while any entry holds it, even one whose widget is gone, since this checks
// the map rather than find_window. The callbacks capture the label, not the window, so events for
// a window no longer in the map are ignored.
Status GtkFramework::create_window_on_main(const WindowOptions& options,
                                           WindowEventHandler on_event) {
  if (windows_.contains(options.label)) {
    return fail("a window labelled `" + options.label + "` exists already");
  }
  if (web_context_ == nullptr) {
    return fail("the application is not running");
  }
  const std::string label = options.label;
  WebWindow::Callbacks callbacks;
  callbacks.on_event = [this, label](WindowEvent event) { on_window_event(label, event); };
  callbacks.on_message = [this, label](std::string message,
                                       std::function<void(std::string)> answer) {
    on_script_message(label, message, std::move(answer));
  };
  // Any page already open lends its web process: one serves every window.
  WebKitWebView* related = nullptr;
  for (const auto& [other_label, other] : windows_) {
    if (other->view != nullptr) {
      related = other->view;
      break;
    }
  }
  // The pages name the version the update check compares releases with.
  auto window = make_web_window(
      web_context_, related, core_bridge_script(context_->package_info.version.text()), options,
      policy_ == ActivationPolicy::Accessory || options.skip_taskbar, std::move(callbacks));
  window->on_window_event = std::move(on_event);
  // Adding the window to the application ties its lifetime to the application's window list.
  gtk_application_add_window(application_, GTK_WINDOW(window->window));
  windows_.emplace(label, std::move(window));
  return {};
}

// Focus losses are deferred to settle_focus; every other event goes to the window's handler. The
// handler is copied first because erasing a destroyed window frees the WebWindow that holds it.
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
  WindowEventHandler handler = window.on_window_event;
  if (event == WindowEvent::Focused) {
    // Marks the window so settle_focus knows which windows to tell of the loss.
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
  focus_check_ = 0;
  // The keyboard focus left a window. Events queued with that one have been handled by now, so
  // a focus that went to another window of the application has arrived there. A drop-down list
  // or a menu of a page holds the pointer and keyboard: while it is open the focus stays ours.
  if (application_holds_focus()) {
    return;
  }
  // Labels are gathered first because the handlers called below may close windows and change
  // windows_.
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
      // Copied so the call survives a handler that closes its own window.
      WindowEventHandler handler = it->second->on_window_event;
      handler(WindowEvent::Unfocused);
    }
  }
}

Status GtkFramework::set_window_event_handler(std::string_view label, WindowEventHandler on_event) {
  return on_main<Status>([&]() -> Status {
    WebWindow* window = find_window(label);
    if (window == nullptr) {
      return no_window(label);
    }
    window->on_window_event = std::move(on_event);
    return {};
  });
}

Status GtkFramework::show_window(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    WebWindow* window = find_window(label);
    if (window == nullptr) {
      return no_window(label);
    }
    gtk_widget_show(window->window);
    return {};
  });
}

Status GtkFramework::hide_window(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    WebWindow* window = find_window(label);
    if (window == nullptr) {
      return no_window(label);
    }
    // Cancels any focus still waiting for the window to be mapped, so a hidden window does not
    // take it later.
    window->focus_when_mapped = false;
    gtk_widget_hide(window->window);
    return {};
  });
}

Status GtkFramework::focus_window(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    WebWindow* window = find_window(label);
    if (window == nullptr) {
      return no_window(label);
    }
    if (!gtk_widget_get_visible(window->window)) {
      return fail("a hidden window cannot take the focus");
    }
    // A window that has just been shown may not be on the screen yet; it takes the focus again
    // once it is.
    window->focus_when_mapped = true;
    gtk_window_present(GTK_WINDOW(window->window));
    return {};
  });
}

// The entry leaves the map before it is destroyed, so the Destroyed event from destruction finds
// nothing and the handler is not called twice. The handler is instead posted, so it runs in a
// later turn of the loop and not inside this call.
Status GtkFramework::close_window(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    const auto it = windows_.find(label);
    if (it == windows_.end() || it->second->window == nullptr) {
      return no_window(label);
    }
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

// GTK places windows in application pixels, so the device-pixel position is divided by the
// window's scale: at scale 2, (1000, 601) becomes (500, 300), the division truncating. The max
// keeps a scale of 0 from dividing by zero.
Status GtkFramework::move_window(std::string_view label, PhysicalPosition position) {
  return on_main<Status>([&]() -> Status {
    WebWindow* window = find_window(label);
    if (window == nullptr) {
      return no_window(label);
    }
    const int scale = std::max(1, window_scale(*window));
    gtk_window_move(GTK_WINDOW(window->window), position.x / scale, position.y / scale);
    return {};
  });
}

Result<bool> GtkFramework::is_window_visible(std::string_view label) {
  return on_main<Result<bool>>([&]() -> Result<bool> {
    WebWindow* window = find_window(label);
    if (window == nullptr) {
      return no_window(label);
    }
    return gtk_widget_get_visible(window->window) != FALSE;
  });
}

// A mapped window is measured by its frame, decorations included; otherwise by
// gtk_window_get_size. The result is scaled to device pixels: 400 x 300 at scale 2 gives 800 x
// 600, and negative values become 0.
Result<PhysicalSize> GtkFramework::window_outer_size(std::string_view label) {
  return on_main<Result<PhysicalSize>>([&]() -> Result<PhysicalSize> {
    WebWindow* window = find_window(label);
    if (window == nullptr) {
      return no_window(label);
    }
    const int scale = std::max(1, window_scale(*window));
    int width = 0;
    int height = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(window->window);
    if (gdk_window != nullptr && gtk_widget_get_mapped(window->window)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk_window, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(window->window), &width, &height);
    }
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                        static_cast<std::uint32_t>(std::max(0, height * scale))};
  });
}

// The label only chooses the display. Without a primary monitor the first one is used, and with no
// monitors the result is an empty optional rather than a failure.
Result<std::optional<Monitor>> GtkFramework::primary_monitor(std::string_view label) {
  return on_main<Result<std::optional<Monitor>>>([&]() -> Result<std::optional<Monitor>> {
    WebWindow* window = find_window(label);
    if (window == nullptr) {
      return no_window(label);
    }
    GdkDisplay* display = gtk_widget_get_display(window->window);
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
    return std::optional<Monitor>(Monitor{{static_cast<std::uint32_t>(area.width * scale),
                                           static_cast<std::uint32_t>(area.height * scale)},
                                          static_cast<double>(scale)});
  });
}

// A point inside a monitor has distance 0 and later monitors need a strictly smaller one, so the
// first monitor holding the point wins. Example: geometry x 1920, width 1280 at scale 2 spans
// device x 3840 to 6399; the point (7000, 100) gives dx 601, dy 0, distance 361201. The monitor's
// work area, not its full geometry, is returned scaled; with no display the result is empty.
Result<std::optional<PhysicalRect>> GtkFramework::work_area_at(PhysicalPosition point) {
  return on_main<Result<std::optional<PhysicalRect>>>([&] {
    GdkDisplay* display = gdk_display_get_default();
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
      const std::int64_t dx = std::max<std::int64_t>(
          {0, left - point.x, point.x - (left + geometry.width * scale - 1)});
      const std::int64_t dy =
          std::max<std::int64_t>({0, top - point.y, point.y - (top + geometry.height * scale - 1)});
      const std::int64_t distance = dx * dx + dy * dy;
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

// The panel reports only an activation, so each one is delivered as a press followed by a release.
void GtkFramework::deliver_tray_click(MouseButton button, int x, int y) {
  // The panel reports the click at a point: the item's rectangle is that point.
  TrayIconEvent event;
  event.kind = TrayEventKind::Click;
  event.rect = PhysicalRect{{x, y}, {0, 0}};
  event.button = button;
  for (const ButtonState state : {ButtonState::Down, ButtonState::Up}) {
    event.state = state;
    if (tray_options_.on_icon) {
      tray_options_.on_icon(event);
    }
  }
}

// The menu is built on first use from the items given to create_tray and then kept; ref_sink takes
// ownership of the floating reference, released in finish_run.
void GtkFramework::show_tray_menu(int x, int y) {
  if (tray_menu_ == nullptr) {
    tray_menu_ = gtk_menu_new();
    g_object_ref_sink(tray_menu_);
    for (const MenuItem& entry : tray_options_.menu) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
      connect_signal<void(GtkMenuItem*)>(item, "activate", [this, id = entry.id](GtkMenuItem*) {
        if (tray_options_.on_menu) {
          tray_options_.on_menu(id);
        }
      });
      gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), item);
    }
    gtk_widget_show_all(tray_menu_);
  }
  // The panel asks for the menu at a point of the screen, with no event or widget to anchor it
  // to, which only the older call can take.
  menu_point_ = {x, y};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(
      GTK_MENU(tray_menu_), nullptr, nullptr,
      +[](GtkMenu*, gint* menu_x, gint* menu_y, gboolean* push_in, gpointer data) {
        const auto* point = static_cast<const PhysicalPosition*>(data);
        *menu_x = point->x;
        *menu_y = point->y;
        *push_in = TRUE;
      },
      &menu_point_, 0, gtk_get_current_event_time());
  G_GNUC_END_IGNORE_DEPRECATIONS
  // A menu shows only with the pointer grabbed, which fails while the panel still holds it after
  // the click, or before the server has caught up: try again shortly, a few times.
  if (!gtk_widget_get_visible(tray_menu_) && menu_attempts_left_ > 0 && menu_retry_ == 0) {
    --menu_attempts_left_;
    menu_retry_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        +[](gpointer data) -> gboolean {
          guarded("tray menu", [&] {
            auto* self = static_cast<GtkFramework*>(data);
            self->menu_retry_ = 0;
            if (self->tray_menu_ != nullptr) {
              self->show_tray_menu(self->menu_point_.x, self->menu_point_.y);
            }
          });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

// Only one tray item is allowed. The icon is converted before the options are stored, so a bad PNG
// leaves no state behind.
Status GtkFramework::create_tray(TrayOptions options) {
  return on_main<Status>([&]() -> Status {
    if (tray_) {
      return fail("a tray item `" + tray_options_.id + "` exists already");
    }
    auto pixmap = icon_pixmap_from_png(options.icon_png);
    if (!pixmap) {
      return pixmap.error();
    }
    tray_options_ = std::move(options);
    StatusNotifierSetup setup;
    setup.id = std::string(kAppIdentifier);
    setup.title = std::string(kDisplayName);
    setup.icon_name = tray_icon_name();
    setup.icon_pixmap = std::move(*pixmap);
    setup.tooltip = tray_options_.tooltip;
    setup.menu = tray_options_.menu;
    StatusNotifierHandlers handlers;
    // Activate maps to the left button, secondary activate to the middle one, and the context menu
    // to the right one plus the GTK menu.
    handlers.activate = [this](int x, int y) { deliver_tray_click(MouseButton::Left, x, y); };
    handlers.secondary_activate = [this](int x, int y) {
      deliver_tray_click(MouseButton::Middle, x, y);
    };
    handlers.context_menu = [this](int x, int y) {
      deliver_tray_click(MouseButton::Right, x, y);
      // Each context-menu request starts with a fresh count of retries.
      menu_attempts_left_ = 10;
      show_tray_menu(x, y);
    };
    handlers.menu_item = [this](const std::string& id) {
      if (tray_options_.on_menu) {
        tray_options_.on_menu(id);
      }
    };
    auto item = StatusNotifierItem::create(std::move(setup), std::move(handlers));
    if (!item) {
      return item.error();
    }
    tray_ = std::move(*item);
    // The bus name is stored under mutex_ because tray_bus_name may read it from any thread.
    std::lock_guard hold(mutex_);
    tray_bus_name_ = tray_->bus_name();
    return {};
  });
}

Status GtkFramework::set_tray_title(std::string_view id, std::string_view title) {
  return on_main<Status>([&]() -> Status {
    if (!tray_ || id != tray_options_.id) {
      return no_tray(id);
    }
    tray_->set_label(std::string(title));
    return {};
  });
}

Status GtkFramework::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  return on_main<Status>([&]() -> Status {
    if (!tray_ || id != tray_options_.id) {
      return no_tray(id);
    }
    // Kept in the options too, so the stored tooltip matches what the item shows.
    tray_options_.tooltip = std::string(tooltip);
    tray_->set_tooltip(std::string(tooltip));
    return {};
  });
}

// The script is built once, off the main thread. Only windows that registered a listener for this
// event name through event listen receive it, and the evaluation is not waited on.
Status GtkFramework::emit_to_all(std::string_view event, const Json& payload) {
  const std::string script = event_script(event, payload);
  return on_main<Status>([&]() -> Status {
    for (auto& [label, window] : windows_) {
      if (window->view == nullptr) {
        continue;
      }
      const bool listening =
          std::any_of(window->listeners.begin(), window->listeners.end(),
                      [&](const auto& listener) { return listener.second == event; });
      if (listening) {
        webkit_web_view_evaluate_javascript(window->view, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    }
    return {};
  });
}

// May be called from any thread. The first status wins: request_exit(3) then request_exit(0) ends
// with 3. If the loop has ended, the post fails and is ignored.
void GtkFramework::request_exit(int status) {
  {
    std::lock_guard hold(mutex_);
    if (!exit_status_) {
      exit_status_ = status;
    }
  }
  (void)main_thread_.post([this] {
    if (application_ != nullptr) {
      g_application_quit(G_APPLICATION(application_));
    }
  });
}

// Needs start_services to have made the updater service; the new program is given the same
// arguments.
Status GtkFramework::restart() {
  if (!updater_service_) {
    return fail("the application is not running");
  }
  // The new program takes over this process and its bus name; the desktop of this one goes with
  // it.
  return updater_service_->restart(spec_.args);
}

void GtkFramework::apply_policy_to(WebWindow& window) {
  const gboolean skip =
      policy_ == ActivationPolicy::Accessory || window.options.skip_taskbar ? TRUE : FALSE;
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window.window), skip);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window.window), skip);
}

// Applies to windows already open; windows made later take the policy at creation. Only a Regular
// application gets the Ctrl+Q accelerator, and any other policy clears it.
Status GtkFramework::set_activation_policy(ActivationPolicy policy) {
  return on_main<Status>([&]() -> Status {
    policy_ = policy;
    for (auto& [label, window] : windows_) {
      if (window->window != nullptr) {
        apply_policy_to(*window);
      }
    }
    // A regular application has the standard Quit, as Ctrl+Q.
    static constexpr const char* kQuitAccels[] = {"<Control>q", nullptr};
    static constexpr const char* kNoAccels[] = {nullptr};
    if (application_ != nullptr) {
      gtk_application_set_accels_for_action(
          application_, "app.quit", policy == ActivationPolicy::Regular ? kQuitAccels : kNoAccels);
    }
    return {};
  });
}

// These dereference without a check; all three objects are made in the constructor.
LaunchAtLogin& GtkFramework::launch_at_login() {
  return *autostart_;
}

Notifier& GtkFramework::notifier() {
  return *notifier_;
}

GlobalShortcuts& GtkFramework::global_shortcuts() {
  return *shortcuts_;
}

// Like restart, this needs start_services to have run.
Result<std::unique_ptr<Updater>> GtkFramework::make_updater() {
  if (!updater_service_) {
    return fail("the application is not running");
  }
  return updater_service_->make_updater();
}

// Each answer is kept under a new id until the reply arrives. A reply may come from any thread, so
// its delivery moves to the main thread, where pending_answers_ lives. Only the first reply for an
// id is delivered, and any reply after finish_run finds nothing and is dropped.
void GtkFramework::on_script_message(const std::string& label, const std::string& message,
                                     std::function<void(std::string)> answer) {
  WebWindow* window = find_window(label);
  if (window == nullptr) {
    return;
  }
  // Only the application's own pages may call; anything else is dropped unanswered.
  const char* uri = webkit_web_view_get_uri(window->view);
  if (uri == nullptr || !is_app_origin(uri)) {
    return;
  }
  const std::uint64_t id = next_answer_id_++;
  pending_answers_.emplace(id, std::move(answer));
  CommandReply reply([this, id](CommandAnswer value) {
    auto deliver = [this, id, text = answer_text(value)] {
      const auto it = pending_answers_.find(id);
      if (it == pending_answers_.end()) {
        return;
      }
      auto answer_page = std::move(it->second);
      pending_answers_.erase(it);
      answer_page(text);
    };
    if (main_thread_.is_main_thread()) {
      deliver();
    } else {
      (void)main_thread_.post(std::move(deliver));
    }
  });
  auto call = parse_page_call(message);
  // A message that does not parse is rejected through the same reply, so the page still gets an
  // answer.
  if (!call) {
    reply.reject(call.error().text);
    return;
  }
  route_command(*window, std::move(call->name), std::move(call->args), reply);
}

// The built-in handler claims only the event and window plugins and returns false for the rest,
// which leaves them to the application's command handler; both are passed to route_page_call
// together with the access control.
void GtkFramework::route_command(WebWindow& window, std::string name, JsonDocument args,
                                 CommandReply reply) {
  const auto builtin = [this, &window](const std::string& plugin, CommandCall& call) {
    if (plugin != "event" && plugin != "window") {
      return false;
    }
    auto answer = run_builtin(window, plugin, call.name, call.args.value);
    if (answer) {
      call.reply.resolve(std::move(*answer));
    } else {
      call.reply.reject(answer.error().text);
    }
    return true;
  };
  route_page_call(context_->access_control,
                  CommandCall{std::move(name), std::move(args), window.label, std::move(reply)},
                  builtin, spec_.on_command);
}

CommandAnswer GtkFramework::run_builtin(WebWindow& window, const std::string& plugin,
                                        const std::string& name, const Json& args) {
  // The command is the part after the first '|': "plugin:event|listen" gives "listen". With no '|'
  // the find gives npos, npos + 1 wraps to 0, and the whole name is used.
  const std::string_view command = std::string_view(name).substr(name.find('|') + 1);
  if (plugin == "event") {
    if (command == "listen") {
      const auto handler = integer_arg(args, "handler");
      if (!args.contains("event") || !args["event"].is_string() || !handler) {
        return fail("invalid args for command " + name + ": needs `event` and `handler`");
      }
      // Listeners map a handler id to an event name; listening again with the same id replaces its
      // event.
      window.listeners[*handler] = args["event"].get<std::string>();
      return Json(*handler);
    }
    if (command == "unlisten") {
      const auto handler = integer_arg(args, "eventId");
      if (!handler) {
        return fail("invalid args for command " + name + ": needs `eventId`");
      }
      // Unlistening an unknown id still succeeds.
      window.listeners.erase(*handler);
      return Json(nullptr);
    }
    return fail(command_not_found_text(name));
  }
  if (plugin == "window") {
    // Starts a window-manager move from the last press the window recorded; the root coordinates
    // are rounded to whole pixels.
    if (command == "start_dragging") {
      if (!window.last_press) {
        return fail("no press to move the window from");
      }
      const PressPoint& press = *window.last_press;
      gtk_window_begin_move_drag(GTK_WINDOW(window.window), static_cast<gint>(press.button),
                                 static_cast<gint>(std::lround(press.root_x)),
                                 static_cast<gint>(std::lround(press.root_y)), press.time);
      return Json(nullptr);
    }
    if (command == "internal_toggle_maximize") {
      GtkWindow* gtk_window = GTK_WINDOW(window.window);
      // A window that cannot be resized is left as it is, and the command still succeeds.
      if (gtk_window_get_resizable(gtk_window)) {
        if (gtk_window_is_maximized(gtk_window)) {
          gtk_window_unmaximize(gtk_window);
        } else {
          gtk_window_maximize(gtk_window);
        }
      }
      return Json(nullptr);
    }
    return fail(command_not_found_text(name));
  }
  return fail(plugin_not_found_text(plugin));  // not reached: the router asks only for these two
}

// Main-thread lookups that give null for an unknown label or a window already gone.
GtkWindow* GtkFramework::gtk_window(std::string_view label) {
  WebWindow* window = find_window(label);
  return window != nullptr ? GTK_WINDOW(window->window) : nullptr;
}

WebKitWebView* GtkFramework::web_view(std::string_view label) {
  WebWindow* window = find_window(label);
  return window != nullptr ? window->view : nullptr;
}

// Blocks the caller until the page's promise settles or the time limit passes. The promise is
// shared so the callback stays valid after a timeout; a heap copy of the shared pointer is the
// callback's user data and is freed by the unique_ptr inside it.
Result<Json> GtkFramework::run_page_script(std::string_view label, const std::string& body) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto result = promise->get_future();
  const bool ran = main_thread_.invoke([&] {
    WebWindow* window = find_window(label);
    if (window == nullptr) {
      promise->set_value(no_window(label));
      return;
    }
    auto* waiting = new std::shared_ptr<std::promise<Result<Json>>>(promise);
    webkit_web_view_call_async_javascript_function(
        window->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        nullptr,
        +[](GObject* source, GAsyncResult* async_result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<Json>>>> owner(
              static_cast<std::shared_ptr<std::promise<Result<Json>>>*>(data));
          GError* raw_error = nullptr;
          auto value =
              GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(source), async_result, &raw_error));
          GErrorPtr error(raw_error);
          if (error) {
            (*owner)->set_value(fail(error->message));
            return;
          }
          // An undefined result or no value at all is reported as JSON null; any other value goes
          // through JSON text and is parsed back.
          if (!value || jsc_value_is_undefined(value.get())) {
            (*owner)->set_value(Json(nullptr));
            return;
          }
          GCharPtr text(jsc_value_to_json(value.get(), 0));
          auto parsed = parse_json_document(text ? text.get() : "null");
          (*owner)->set_value(parsed ? Result<Json>(parsed->value) : Result<Json>(parsed.error()));
        },
        waiting);
  });
  if (!ran) {
    return fail(std::string(kLoopEnded));
  }
  // A timeout is reported as a failure even though the script may still finish and settle the
  // promise later.
  if (result.wait_for(kPageScriptLimit) != std::future_status::ready) {
    return fail("the page script did not finish");
  }
  return result.get();
}

// Empty until create_tray has succeeded.
std::optional<std::string> GtkFramework::tray_bus_name() {
  std::lock_guard hold(mutex_);
  return tray_bus_name_;
}

}  // namespace velmora::gtk

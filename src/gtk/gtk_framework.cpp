/*
 * Drives the GTK side of the framework's life cycle. open_display() picks a backend and explains a
 * failure, and the constructor builds the services. run() then creates and registers the
 * GtkApplication, and either hands a second launch to the running instance or starts the services
 * and enters the main loop. start_services prepares the icons, the updater, the chosen services
 * and the single WebKit context before the loop, and start_running runs from the loop's first idle
 * pass. finish_run tears everything down on every return path of run(), and exit_status_ and
 * second_launch_threads_ are shared across threads under mutex_.
 */
#include "gtk/gtk_framework.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "bundle/bundle.hpp"
#include "bundle/identity.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/icon_theme_folder.hpp"
#include "gtk/keybinder_shortcuts.hpp"
#include "gtk/libnotify_notifier.hpp"
#include "gtk/page_scheme.hpp"
#include "gtk/png_image.hpp"
#include "gtk/signal.hpp"
#include "gtk/status_notifier.hpp"
#include "gtk/web_window.hpp"
#include "gtk/window_accessible.hpp"
#include "gtk/xdg_autostart.hpp"
#include "keyring/secret_service_store.hpp"
#include "platform/declared_windows.hpp"
#include "updater/restart.hpp"
#include "updater/self_updater_service.hpp"

namespace velmora::gtk {

namespace {

// The themed icon installed with the application.
std::string application_icon_name() {
  // The identifier doubles as the icon name given to the notifier and the autostart entry.
  return std::string(kAppIdentifier);
}

// The pixels are copied onto the heap so the pixbuf can outlive `image`; the destroy callback
// frees the copy together with the pixbuf. The data is 8-bit RGBA, so a row is width * 4 bytes: a
// 32-pixel-wide icon has 128-byte rows.
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  auto* pixels = new std::vector<guchar>(image.pixels.begin(), image.pixels.end());
  return gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4),
      +[](guchar*, gpointer data) { delete static_cast<std::vector<guchar>*>(data); }, pixels);
}

// The windows' default icon: the 32 x 32 window icon and the larger application icons.
void set_default_icons(const Bundle& bundle) {
  // The list owns one reference per pixbuf, which g_list_free_full releases once the list has been
  // handed to GTK.
  GList* icons = nullptr;
  if (!bundle.default_window_icon.pixels.empty()) {
    icons = g_list_append(icons, pixbuf_from_rgba(bundle.default_window_icon));
  }
  for (const PngImage& image : bundle.application_icon) {
    // Only icons larger than the window icon's width are added, so a size it already covers is not
    // listed twice: with a 32-wide window icon, PNGs of size 16 and 32 are skipped and 48 is kept.
    if (image.size > bundle.default_window_icon.width) {
      if (auto pixbuf =
              decode_png({reinterpret_cast<const char*>(image.png.data()), image.png.size()})) {
        // The extra reference belongs to the list, separate from the one `pixbuf` holds.
        icons = g_list_append(icons, g_object_ref(pixbuf->get()));
      }
    }
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

std::vector<std::string> command_line_arguments(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  // The strings are copied out before g_strfreev frees the array.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

}  // namespace

Status open_display() {
  // X11 first, through XWayland in a Wayland session: only there can a window be placed under
  // the tray item and a global shortcut be grabbed.
  gdk_set_allowed_backends("x11,*");
  if (gtk_init_check(nullptr, nullptr)) {
    return {};
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Only both variables unset or empty means there is no session at all; otherwise DISPLAY is
  // named before WAYLAND_DISPLAY, so DISPLAY=":1" gives "cannot open the display :1".
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return fail("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  return fail(std::string("cannot open the display ") +
              (display != nullptr && *display != '\0' ? display : wayland));
}

// main_thread_ is declared first among the members, so it exists before KeybinderShortcuts is
// given it.
GtkFramework::GtkFramework()
    : positioner_(*this),
      credentials_(std::make_unique<SecretServiceStore>()),
      notifier_(std::make_unique<LibnotifyNotifier>(
          std::string(kDisplayName), application_icon_name(), std::string(kAppIdentifier))),
      shortcuts_(std::make_unique<KeybinderShortcuts>(
          main_thread_, [this](const Shortcut& shortcut, ShortcutState state) {
            // plan_ is empty until run() moves the plan in, so a shortcut pressed before then
            // reaches no one.
            if (plan_.on_shortcut) {
              plan_.on_shortcut(shortcut, state);
            }
          })) {
  // Resolved now: once an update has replaced the file, the kernel names the old, deleted one.
  if (auto executable = running_executable()) {
    executable_ = std::move(*executable);
  }
  // Made in the body because it needs executable_, which stays an empty path if it could not be
  // resolved.
  autostart_ = std::make_unique<XdgAutostart>(
      std::string(kAppIdentifier), std::string(kDisplayName), application_icon_name(), executable_);
}

GtkFramework::~GtkFramework() {
  // Joining happens outside the lock, so a second-launch callback that takes mutex_ (request_exit
  // does) cannot wait on the join forever.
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

// Only the bundle's address is kept, so it must outlive the run; adopting the calling thread makes
// every later on_main call run here.
Result<int> GtkFramework::run(const Bundle& bundle, RunPlan plan) {
  main_thread_.adopt_current_thread();
  bundle_ = &bundle;
  plan_ = std::move(plan);
  const bool single_instance = std::find(plan_.services.begin(), plan_.services.end(),
                                         Service::SingleInstance) != plan_.services.end();

  // Without the SingleInstance service, NON_UNIQUE makes every launch a primary instance of its
  // own.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
  application_ = gtk_application_new(bundle.config.identifier.c_str(), flags);
  GApplication* application = G_APPLICATION(application_);
  // The hold is never released, so only g_application_quit ends g_application_run.
  connect_signal<void(GApplication*)>(application, "startup", [](GApplication* app) {
    // A tray application lives without windows.
    g_application_hold(app);
  });
  connect_signal<int(GApplication*, GApplicationCommandLine*)>(
      application, "command-line", [this](GApplication*, GApplicationCommandLine* command_line) {
        // Runs in the primary instance for every command line, local or forwarded; only a
        // forwarded one with a handler goes further, and 0 is the status returned.
        if (!g_application_command_line_get_is_remote(command_line) || !plan_.on_second_instance) {
          return 0;
        }
        auto args = command_line_arguments(command_line);
        const char* cwd = g_application_command_line_get_cwd(command_line);
        // A null working directory becomes an empty string.
        std::string working_dir = cwd != nullptr ? cwd : "";
        // The application hears of a second launch on a thread of its own.
        std::lock_guard hold(mutex_);
        // The threads are kept so that finish_run and the destructor can join them.
        second_launch_threads_.emplace_back(
            [this, args = std::move(args), working_dir = std::move(working_dir)]() mutable {
              guarded("second launch",
                      [&] { plan_.on_second_instance(std::move(args), std::move(working_dir)); });
            });
        return 0;
      });
  // The action map takes its own reference, so the local one is dropped once the action is added.
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  connect_signal<void(GSimpleAction*, GVariant*)>(
      quit, "activate", [this](GSimpleAction*, GVariant*) { request_exit(0); });
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(quit));
  g_object_unref(quit);

  // argv points into plan_.args, which must stay unchanged while the application runs; with three
  // arguments argv holds four entries and argc is 3, the last entry being the null terminator.
  std::vector<char*> argv;
  for (auto& arg : plan_.args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);

  GError* raw_error = nullptr;
  // Registration decides whether this process is the primary or a remote instance; on failure
  // finish_run still releases the application object.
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

  // A service that cannot start ends the run before the main loop is entered.
  if (auto started = start_services(); !started) {
    finish_run();
    return started.error();
  }
  // Queued as an idle callback so it runs inside the loop, after startup has held the application,
  // which lets start_running quit it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        guarded("start-up", [&] { static_cast<GtkFramework*>(data)->start_running(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_application_run(application, argc, argv.data());

  // A start-up failure wins over any exit status. The status is read under mutex_ because
  // request_exit may set it from any thread, and it is 0 when none was requested.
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

Status GtkFramework::start_services() {
  // Needs bundle_ and plan_, which run() sets before calling this.
  set_default_icons(*bundle_);
  use_closed_window_safe_accessibles();
  // Where the panel and the notification server find the icons by name, installed or not.
  if (auto icons = write_program_icons(*bundle_)) {
    icon_theme_ = *icons;
    GCharPtr uri(g_filename_to_uri(notification_icon_file(*icons).c_str(), nullptr, nullptr));
    if (uri) {
      notifier_->set_icon(uri.get());
    }
  } else {
    // Failing to write the icons does not stop the start: icon_theme_ then stays empty and the
    // notifier keeps its own icon.
    std::cerr << "velmora: the icons for the panel and the notifications cannot be written: "
              << icons.error().text << '\n';
  }
  // restart() and make_updater() report "not running" until this line has run.
  updater_service_ = std::make_unique<SelfUpdaterService>(
      SelfUpdaterService::from_bundle(*bundle_, plan_.update_manifest_url));
  // Of the services, only Notifications can fail the start here.
  for (const Service service : plan_.services) {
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
  // The context is made last; create_window_on_main refuses every window until it exists.
  web_context_ = webkit_web_context_new();
  // The pages come from the program itself: a cache of other sites' resources would hold nothing.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(web_context_, *bundle_);
  return {};
}

void GtkFramework::start_running() {
  // The declared windows exist before the setup hook, which may attach handlers to them, but
  // their pages load only after it: the tray item it registers is what the user waits for.
  deferring_pages_ = true;
  for (const WindowConfig& declared : bundle_->config.windows) {
    if (!declared.create) {
      continue;
    }
    // The first failure stops the start: later windows and the setup hook are skipped, and run()
    // returns the failure recorded here once the loop quits.
    if (auto made = create_window_on_main(window_options_from_config(declared), {}); !made) {
      start_failure_ = made.error();
      g_application_quit(G_APPLICATION(application_));
      return;
    }
  }
  if (plan_.setup) {
    if (auto set_up = plan_.setup(); !set_up) {
      start_failure_ = set_up.error();
      g_application_quit(G_APPLICATION(application_));
      return;
    }
  }
  (void)main_thread_.post([this] { load_deferred_pages(); });
}

// Called from every return path of run(), so each step checks for something to free. The pending
// focus check goes before the windows it would look at, the windows go before the web context they
// use, and the application is released last.
void GtkFramework::finish_run() {
  main_thread_.end();
  close_tray();
  if (focus_check_ != 0) {
    g_source_remove(focus_check_);
    focus_check_ = 0;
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
  // Returns whatever main_thread_.invoke reports about running the work.
  return main_thread_.invoke(std::move(work));
}

void GtkFramework::request_exit(int status) {
  {
    std::lock_guard hold(mutex_);
    // The first requested status wins; a later request still posts another quit.
    if (!exit_status_) {
      exit_status_ = status;
    }
  }
  (void)main_thread_.post([this] {
    // The quit runs on the main thread and does nothing once finish_run has released the
    // application.
    if (application_ != nullptr) {
      g_application_quit(G_APPLICATION(application_));
    }
  });
}

Status GtkFramework::restart() {
  // The updater exists only after start_services; the program's own arguments are passed on to the
  // new one.
  if (!updater_service_) {
    return fail("the application is not running");
  }
  // The new program takes over this process and its bus name; the desktop of this one goes with
  // it.
  return updater_service_->restart(plan_.args);
}

Status GtkFramework::set_activation_policy(ActivationPolicy policy) {
  return on_main<Status>([&]() -> Status {
    // Stored first, so that windows created later get the policy through create_window_on_main.
    policy_ = policy;
    for (auto& [label, window] : windows_) {
      if (window->window != nullptr) {
        apply_policy_to(*window);
      }
    }
    // A regular application has the standard Quit, as Ctrl+Q.
    static constexpr const char* kQuitAccels[] = {"<Control>q", nullptr};
    // Both arrays are static, so the pointers handed to GTK stay valid; Accessory and any other
    // non-Regular policy clear the accelerator.
    static constexpr const char* kNoAccels[] = {nullptr};
    if (application_ != nullptr) {
      gtk_application_set_accels_for_action(
          application_, "app.quit", policy == ActivationPolicy::Regular ? kQuitAccels : kNoAccels);
    }
    return {};
  });
}

LaunchAtLogin& GtkFramework::launch_at_login() {
  return *autostart_;
}

Notifier& GtkFramework::notifier() {
  return *notifier_;
}

GlobalShortcuts& GtkFramework::global_shortcuts() {
  return *shortcuts_;
}

Result<std::unique_ptr<Updater>> GtkFramework::make_updater() {
  if (!updater_service_) {
    return fail("the application is not running");
  }
  return updater_service_->make_updater();
}
}  // namespace velmora::gtk

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/bridge.hpp"
#include "platform/credential_store.hpp"
#include "platform/geometry.hpp"
#include "platform/positioner.hpp"
#include "platform/services.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace velmora {

struct Bundle;

// What the application needs of a desktop web-view framework: web-view windows by label, one
// tray item, events to the pages, the bridge from the pages' commands, the process's end, and
// the services. One backend drives a real desktop; another keeps everything in memory.
//
// Threads: the thread that calls run() is the main thread. Window, tray and policy calls may
// come from any thread; made elsewhere, they are carried to the main thread and waited for, so
// the caller sees their outcome. Once the event loop has ended they fail without running.

enum class ActivationPolicy { Regular, Accessory };

enum class Service {
  SingleInstance,
  WindowPositioner,
  LaunchAtLogin,
  Notifications,
  Updater,
  GlobalShortcut
};

// Called by the single-instance guard, on a thread of its own, with the arguments and working
// directory of a later launch of the program.
using SecondInstanceHandler =
    std::function<void(std::vector<std::string> args, std::string working_dir)>;

// Everything the application hands the framework before the application is built.
struct RunPlan {
  std::vector<std::string> args;             // the process's arguments, program path included
  std::vector<Service> services;             // registered, and so initialised, in this order
  SecondInstanceHandler on_second_instance;  // with Service::SingleInstance
  ShortcutHandler on_shortcut;               // with Service::GlobalShortcut
  CommandHandler on_command;
  std::function<Status()> setup;  // main thread, once, after the declared windows exist
  // The manifest address the self-updater asks instead of the bundle's, when it is a loopback
  // one (a test's release server); otherwise the bundle's address stands.
  std::string update_manifest_url;
};

class Framework {
 public:
  virtual ~Framework() = default;

  // Builds the application from `bundle` and runs it on the calling thread: initialises the
  // services in their order (where the single-instance guard ends a second launch with status
  // 0), creates the declared windows, calls `setup`, then runs the event loop until an exit is
  // requested. Gives the exit status, or the failure that stopped the build or the setup.
  virtual Result<int> run(const Bundle& bundle, RunPlan plan) = 0;

  // Runs `work` on the main thread and waits for it; inline when called there. False when the
  // event loop has ended and `work` did not run.
  virtual bool run_on_main_thread(std::function<void()> work) = 0;

  // Windows, by label.
  virtual bool has_window(std::string_view label) = 0;
  // Fails when a window with the label exists. `on_event` may be empty.
  virtual Status create_window(const WindowOptions& options, WindowEventHandler on_event) = 0;
  virtual Status set_window_event_handler(std::string_view label, WindowEventHandler on_event) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  // Puts the shown window above the other windows of its level (those always on top, or the
  // others), without giving it the keyboard focus. Fails when the window is hidden.
  virtual Status raise_window(std::string_view label) = 0;
  virtual Status close_window(std::string_view label) = 0;
  virtual Status move_window(std::string_view label, PhysicalPosition position) = 0;
  virtual Result<bool> is_window_visible(std::string_view label) = 0;
  virtual Result<PhysicalSize> window_outer_size(std::string_view label) = 0;
  // Where the window's outer top left corner is on the screen.
  virtual Result<PhysicalPosition> window_outer_position(std::string_view label) = 0;
  // Gives the window another inner size, also when the user cannot resize it.
  virtual Status set_window_inner_size(std::string_view label, LogicalSize size) = 0;
  // The primary monitor as the window's screen reports it; none when there is no monitor.
  virtual Result<std::optional<Monitor>> primary_monitor(std::string_view label) = 0;
  // The work area (the monitor less its panels) of the monitor that holds `point`, or of the
  // nearest one; none when the desktop cannot tell.
  virtual Result<std::optional<PhysicalRect>> work_area_at(PhysicalPosition point) {
    (void)point;
    return std::optional<PhysicalRect>();
  }

  // The tray item.
  virtual Status create_tray(TrayOptions options) = 0;
  // Both fail when there is no tray item with the id.
  virtual Status set_tray_title(std::string_view id, std::string_view title) = 0;
  virtual Status set_tray_tooltip(std::string_view id, std::string_view tooltip) = 0;

  // Sends an event with a JSON payload to every page.
  virtual Status emit_to_all(std::string_view event, const Json& payload) = 0;

  // Ends the event loop; run() then gives `status`.
  virtual void request_exit(int status) = 0;
  // Starts the program again in place of this process, from the file it was started from (as
  // resolved at start-up, before an update replaced it) and with the same arguments. Returns only
  // when that failed, with the failure text; a backend that keeps its desktop in memory may end
  // its run instead and return success.
  virtual Status restart() = 0;
  virtual Status set_activation_policy(ActivationPolicy policy) = 0;

  // The services.
  virtual WindowPositioner& positioner() = 0;
  virtual LaunchAtLogin& launch_at_login() = 0;
  virtual Notifier& notifier() = 0;
  virtual GlobalShortcuts& global_shortcuts() = 0;
  virtual CredentialStore& credential_store() = 0;
  // A self-updater made from the configuration, or the failure text.
  virtual Result<std::unique_ptr<Updater>> make_updater() = 0;
};

}  // namespace velmora

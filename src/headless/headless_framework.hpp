#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "headless/instance_bus.hpp"
#include "headless/main_thread.hpp"
#include "platform/framework.hpp"
#include "platform/main_thread_calls.hpp"
#include "updater/self_updater_service.hpp"

namespace velmora {

// An event as one page received it.
struct ReceivedEvent {
  std::string name;
  Json payload;
};

// What a window of the headless desktop looks like from outside.
struct HeadlessWindow {
  WindowOptions options;
  bool visible = false;
  bool focused = false;
  // Where it is among the windows, bottom to top: the window shown, focused or raised last has
  // the highest value, as a window manager brings such a window to the top.
  std::uint64_t stacking = 0;
  PhysicalPosition position;
  PhysicalSize outer_size;
  std::vector<ReceivedEvent> events;  // every event its page received, in order
};

struct HeadlessTray {
  std::string id;
  std::string icon_png;
  bool icon_as_template = false;
  std::optional<std::string> title;  // none until one is set
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  int menu_openings = 0;  // how often the menu was opened
};

struct HeadlessOptions {
  // The session this instance runs in; instances sharing a bus see each other. None: a session
  // of its own.
  std::shared_ptr<HeadlessInstanceBus> bus;
  // Where passwords go; none: held in memory.
  std::unique_ptr<CredentialStore> credentials;
  // The desktop's services; none: the in-memory desktop has no such service and says so.
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<LaunchAtLogin> launch_at_login;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  // The primary monitor; none: the desktop has no monitor to report.
  std::optional<Monitor> primary_monitor = Monitor{{2880, 1800}, 2};
  std::string working_dir = "/";
  // The file the self-updater replaces and restarts; empty: this process's own. Tests that
  // install an update point it at a copy.
  std::filesystem::path program_file;
};

// The framework with the whole desktop held in memory: windows, tray item, pages and credential
// store; the self-test runs on it where there is no display. The self-updater is the real one,
// and the other services are the ones the options give. It runs its event loop like a real
// backend, on the thread that calls run(), and carries calls from other threads there.
//
// What a user or the system would do to the desktop (click, type, take the focus away) is for a
// subclass to add: the protected part below is the desktop as such a subclass sees it.
class HeadlessFramework : public Framework {
 public:
  explicit HeadlessFramework(HeadlessOptions options = {});
  HeadlessFramework(const HeadlessFramework&) = delete;
  HeadlessFramework& operator=(const HeadlessFramework&) = delete;
  ~HeadlessFramework() override;

  // Framework
  Result<int> run(const Bundle& bundle, RunPlan plan) override;
  bool run_on_main_thread(std::function<void()> work) override;
  bool has_window(std::string_view label) override;
  Status create_window(const WindowOptions& options, WindowEventHandler on_event) override;
  Status set_window_event_handler(std::string_view label, WindowEventHandler on_event) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status raise_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Status move_window(std::string_view label, PhysicalPosition position) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Result<PhysicalSize> window_outer_size(std::string_view label) override;
  Result<PhysicalPosition> window_outer_position(std::string_view label) override;
  Status set_window_inner_size(std::string_view label, LogicalSize size) override;
  Result<std::optional<Monitor>> primary_monitor(std::string_view label) override;
  Status create_tray(TrayOptions options) override;
  Status set_tray_title(std::string_view id, std::string_view title) override;
  Status set_tray_tooltip(std::string_view id, std::string_view tooltip) override;
  Status emit_to_all(std::string_view event, const Json& payload) override;
  void request_exit(int status) override;
  Status restart() override;
  Status set_activation_policy(ActivationPolicy policy) override;
  WindowPositioner& positioner() override { return positioner_; }
  LaunchAtLogin& launch_at_login() override { return *launch_at_login_; }
  Notifier& notifier() override { return *notifier_; }
  GlobalShortcuts& global_shortcuts() override { return *shortcuts_; }
  CredentialStore& credential_store() override { return *credentials_; }
  Result<std::unique_ptr<Updater>> make_updater() override;

 protected:
  struct WindowState {
    HeadlessWindow view;
    WindowEventHandler handler;
  };
  struct TrayState {
    HeadlessTray view;
    TrayMenuHandler on_menu;
    TrayIconHandler on_icon;
  };

  // Before each service of the application is set up: a failure ends the start with its text.
  virtual Status check_service(Service service);
  // After each service of the application is set up.
  virtual void service_started(Service service);

  // Runs `work` on the main thread with the window's state, or fails without the window.
  template <typename R, typename F>
  R with_window(std::string_view label, F&& work) {
    return call_with_window<R>(
        main_thread_, label,
        [this](std::string_view name) -> WindowState* {
          std::lock_guard hold(mutex_);
          const auto it = windows_.find(name);
          return it == windows_.end() ? nullptr : &it->second;
        },
        std::forward<F>(work));
  }
  // Main thread: tells the window's handler of the event, if the window is still there.
  void deliver_window_event(const std::string& label, WindowEvent event);
  // Main thread: a page's call reaches the application as from the window labelled `label`.
  void route_command(const std::string& label, std::string command, JsonDocument args,
                     CommandReply reply);

  MainThread main_thread_;
  // Set by run() before any other thread may call in.
  RunPlan plan_;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, WindowState, std::less<>> windows_;
  std::map<std::string, TrayState, std::less<>> trays_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  std::uint64_t last_stacking_ = 0;  // the stacking value of the window on top

 private:
  void post_window_event(const std::string& label, WindowEvent event);
  void unfocus_others_locked(std::string_view label, std::vector<std::string>& unfocused);
  // Hands this launch to the instance that runs already (true), or becomes that instance.
  bool hand_to_running_instance();
  void finish_run();

  HeadlessOptions options_;
  WindowPositioner positioner_;
  std::unique_ptr<CredentialStore> credentials_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<LaunchAtLogin> launch_at_login_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;

  // Set by run() before any other thread may call in.
  const Bundle* bundle_ = nullptr;
  std::string identifier_;
  std::optional<SelfUpdaterService> updater_;  // once the service is initialised
  bool holds_instance_name_ = false;
  std::vector<std::thread> listener_threads_;  // guarded by mutex_
};

}  // namespace velmora

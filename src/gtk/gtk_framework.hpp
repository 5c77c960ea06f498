#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gtk/main_thread.hpp"
#include "platform/framework.hpp"
#include "platform/main_thread_calls.hpp"

namespace velmora {
class SelfUpdaterService;
}

namespace velmora::gtk {

class KeybinderShortcuts;
class LibnotifyNotifier;
class StatusNotifierItem;
class XdgAutostart;
struct WebWindow;

// Opens the default display for GTK; fails with the reason when there is none.
Status open_display();

// The framework on the Linux desktop: a GtkApplication (unique on the session bus, so a second
// launch hands its arguments to the first), one GtkWindow with a WebKitWebView per window, the
// pages served from the embedded web files under their content security policy, the bridge as a
// script message handler with reply, the tray item as a StatusNotifierItem, and the services:
// libnotify, XDG autostart, keybinder, the Secret Service and the signed self-updater.
// open_display() must have succeeded before run().
class GtkFramework final : public Framework {
 public:
  GtkFramework();
  GtkFramework(const GtkFramework&) = delete;
  GtkFramework& operator=(const GtkFramework&) = delete;
  ~GtkFramework() override;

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
  Result<std::optional<PhysicalRect>> work_area_at(PhysicalPosition point) override;
  Status create_tray(TrayOptions options) override;
  Status set_tray_title(std::string_view id, std::string_view title) override;
  Status set_tray_tooltip(std::string_view id, std::string_view tooltip) override;
  Status emit_to_all(std::string_view event, const Json& payload) override;
  void request_exit(int status) override;
  Status restart() override;
  Status set_activation_policy(ActivationPolicy policy) override;
  WindowPositioner& positioner() override { return positioner_; }
  LaunchAtLogin& launch_at_login() override;
  Notifier& notifier() override;
  GlobalShortcuts& global_shortcuts() override;
  CredentialStore& credential_store() override { return *credentials_; }
  Result<std::unique_ptr<Updater>> make_updater() override;

  // For tests, on the main thread: the window's widgets, or null.
  GtkWindow* gtk_window(std::string_view label);
  WebKitWebView* web_view(std::string_view label);
  // For tests, from any other thread: runs `body` as the body of an async JavaScript function
  // in the window's page and gives its result as JSON (undefined as null), or the exception.
  Result<Json> run_page_script(std::string_view label, const std::string& body);
  // For tests: the tray item's bus name, once it exists.
  std::optional<std::string> tray_bus_name();

 private:
  template <typename R, typename F>
  R on_main(F&& work) {
    return call_on_main_thread<R>(main_thread_, std::forward<F>(work));
  }
  // Runs `work` on the main thread with the window labelled `label`, or fails without one.
  template <typename R, typename F>
  R with_window(std::string_view label, F&& work) {
    return call_with_window<R>(
        main_thread_, label, [this](std::string_view name) { return find_window(name); },
        std::forward<F>(work));
  }

  // Life cycle (gtk_framework.cpp).
  Status start_services();
  void start_running();
  void finish_run();
  // The windows (gtk_windows.cpp).
  Status create_window_on_main(const WindowOptions& options, WindowEventHandler on_event);
  WebWindow* find_window(std::string_view label);
  // Gives the window its page now, when it has none yet.
  void ensure_page(WebWindow& window);
  void load_deferred_pages();
  void on_window_event(const std::string& label, WindowEvent event);
  void settle_focus();
  void apply_policy_to(WebWindow& window);
  // The pages' calls and events (page_bridge.cpp).
  void on_script_message(const std::string& label, const std::string& message,
                         std::function<void(std::string)> answer);
  void route_command(WebWindow& window, std::string name, JsonDocument args, CommandReply reply);
  CommandAnswer run_builtin(WebWindow& window, const std::string& plugin, const std::string& name,
                            const Json& args);
  // The tray item and its menu (gtk_tray.cpp).
  void deliver_tray_click(MouseButton button, int x, int y);
  void show_tray_menu(int x, int y);
  void close_tray();

  MainThread main_thread_;
  std::filesystem::path executable_;  // resolved before any update can replace it
  WindowPositioner positioner_;
  std::unique_ptr<CredentialStore> credentials_;
  std::unique_ptr<XdgAutostart> autostart_;
  std::unique_ptr<LibnotifyNotifier> notifier_;
  std::unique_ptr<KeybinderShortcuts> shortcuts_;
  std::unique_ptr<SelfUpdaterService> updater_service_;  // made when the services start

  // Set by run() before any other thread may call in.
  const Bundle* bundle_ = nullptr;
  RunPlan plan_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  // The folder of the application's icons in the hicolor layout, once written at start.
  std::optional<std::filesystem::path> icon_theme_;
  std::optional<Failure> start_failure_;

  // Main thread only.
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  bool deferring_pages_ = false;  // during start-up: pages load once the tray item is out
  std::unique_ptr<StatusNotifierItem> tray_;
  TrayOptions tray_options_;
  GtkWidget* tray_menu_ = nullptr;
  PhysicalPosition menu_point_;  // where the panel asked for the menu
  int menu_attempts_left_ = 0;
  guint menu_retry_ = 0;   // the pending retry's source
  guint focus_check_ = 0;  // the pending look at where the focus went
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  // The pages' calls still to be answered, by id.
  std::map<std::uint64_t, std::function<void(std::string)>> pending_answers_;
  std::uint64_t next_answer_id_ = 1;

  std::mutex mutex_;  // guards the members below
  std::optional<std::string> tray_bus_name_;
  std::optional<int> exit_status_;
  std::vector<std::thread> second_launch_threads_;
};

}  // namespace velmora::gtk

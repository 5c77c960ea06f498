#pragma once

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/framework.hpp"
#include "platform/headless/instance_bus.hpp"
#include "platform/headless/main_loop.hpp"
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

struct Notification {
  std::string title;
  std::string body;
};

struct HeadlessOptions {
  // The session this instance runs in; instances sharing a bus see each other. None: a session
  // of its own.
  std::shared_ptr<HeadlessInstanceBus> bus;
  // Where passwords go; none: held in memory.
  std::unique_ptr<CredentialStore> credentials;
  // The primary monitor; none: the desktop has no monitor to report.
  std::optional<Monitor> primary_monitor = Monitor{{2880, 1800}, 2};
  std::string working_dir = "/";
  // The file the self-updater replaces and restarts; empty: this process's own. Tests that
  // install an update point it at a copy.
  std::filesystem::path program_file;
  // Whether restart() really starts the program again in place of this process, as a desktop
  // backend does. Otherwise it only records the request and ends the run.
  bool restarts_process = false;
};

// The framework with the whole desktop held in memory: windows, tray item, pages, shortcut,
// notifications, launch at login and credential store. The self-updater is the real one. It runs
// its event loop like a real backend, on the thread that calls run(), and carries calls from other
// threads there.
//
// A test, on another thread, acts as the user and the system through the methods below, each of
// which is carried to the main thread and returns once the handlers it reached have returned,
// and reads what the application did through the observations.
class HeadlessFramework final : public Framework {
 public:
  explicit HeadlessFramework(HeadlessOptions options = {});
  HeadlessFramework(const HeadlessFramework&) = delete;
  HeadlessFramework& operator=(const HeadlessFramework&) = delete;
  ~HeadlessFramework() override;

  // Framework
  Result<int> run(const Bundle& context, RunPlan spec) override;
  bool run_on_main_thread(std::function<void()> work) override;
  bool has_window(std::string_view label) override;
  Status create_window(const WindowOptions& options, WindowEventHandler on_event) override;
  Status set_window_event_handler(std::string_view label, WindowEventHandler on_event) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Status move_window(std::string_view label, PhysicalPosition position) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Result<PhysicalSize> window_outer_size(std::string_view label) override;
  Result<std::optional<Monitor>> primary_monitor(std::string_view label) override;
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

  // Acting as the user and the system.

  // Waits until the setup hook has returned and the event loop runs; false when the run ended
  // (or stopped) first.
  bool wait_until_running();
  // Waits until run() has returned.
  void wait_until_ended();
  void tray_event(const TrayIconEvent& event);
  // A press and a release of the button over the tray item at `rect`.
  void click_tray(MouseButton button, const PhysicalRect& rect);
  void double_click_tray(const PhysicalRect& rect);
  void choose_menu_item(const std::string& id);
  // Nothing happens for a shortcut that is not registered.
  void press_shortcut(const Shortcut& shortcut);
  void release_shortcut(const Shortcut& shortcut);
  // The window loses the keyboard focus, as when the user clicks elsewhere.
  void lose_focus(const std::string& label);
  // The page of the window calls a bridge command; `args_json` is the argument object's text.
  std::future<CommandAnswer> invoke(const std::string& label, const std::string& command,
                                    const std::string& args_json = "{}");

  // Settings of the simulated system.
  void set_launch_at_login_failing(bool switching_fails, bool query_fails);
  void set_service_failure(Service service, std::string text);
  // Called on the main thread at every emit, before any page receives the event.
  void set_emit_observer(std::function<void(std::string_view, const Json&)> observer);

  // Observations; from any thread, also after the run ended.
  std::optional<HeadlessWindow> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  std::optional<HeadlessTray> tray(std::string_view id) const;
  std::vector<Notification> notifications() const;
  std::vector<Shortcut> registered_shortcuts() const;
  ActivationPolicy activation_policy() const;
  std::vector<ActivationPolicy> activation_policy_changes() const;
  std::vector<Service> initialised_services() const;
  bool launch_at_login_enabled() const;
  bool restart_requested() const;

 private:
  class Shortcuts;
  class Autostart;
  class Notifications;
  struct WindowState;
  struct TrayState;
  enum class Phase { Starting, Running, Ended };

  // Runs `work` on the main thread and waits for its result.
  template <typename R, typename F>
  R on_main(F&& work);
  void deliver_window_event(const std::string& label, WindowEvent event);
  void post_window_event(const std::string& label, WindowEvent event);
  void unfocus_others_locked(std::string_view label, std::vector<std::string>& unfocused);
  void route_command(const std::string& label, std::string command, JsonDocument args,
                     CommandReply reply);
  // Hands this launch to the instance that runs already (true), or becomes that instance.
  bool hand_to_running_instance();
  void set_phase(Phase phase);
  void finish_run();

  HeadlessOptions options_;
  MainLoop loop_;
  WindowPositioner positioner_;
  std::unique_ptr<CredentialStore> credentials_;
  std::unique_ptr<Shortcuts> shortcuts_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<Notifications> notifications_;

  // Set by run() before any other thread may call in.
  const Bundle* context_ = nullptr;
  RunPlan spec_;
  std::string identifier_;
  std::optional<SelfUpdaterService> updater_;  // once the service is initialised
  bool holds_instance_name_ = false;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable phase_changed_;
  Phase phase_ = Phase::Starting;
  bool reached_running_ = false;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::map<std::string, TrayState, std::less<>> trays_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  std::vector<ActivationPolicy> policy_changes_;
  std::vector<Service> initialised_;
  std::map<Service, std::string> service_failures_;
  bool restart_requested_ = false;
  std::function<void(std::string_view, const Json&)> emit_observer_;
  std::vector<std::thread> listener_threads_;
};

}  // namespace velmora

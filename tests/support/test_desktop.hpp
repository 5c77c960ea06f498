#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/headless_framework.hpp"
#include "support/fake_desktop_services.hpp"

namespace velmora::testing {

// What restart() does on the desktop under test.
enum class RestartMode {
  Record,   // records the request and ends the run
  Process,  // starts the program again in place of this process, as a desktop backend does
};

// The in-memory desktop with fake notifications, launch at login and shortcut, driven by a test.
//
// A test, on another thread, acts as the user and the system through the methods below, each of
// which is carried to the main thread and returns once the handlers it reached have returned,
// and reads what the application did through the observations.
class TestDesktop final : public HeadlessFramework {
 public:
  explicit TestDesktop(HeadlessOptions options = {}, RestartMode restart = RestartMode::Record);
  ~TestDesktop() override;

  Result<int> run(const Bundle& bundle, RunPlan plan) override;
  Status emit_to_all(std::string_view event, const Json& payload) override;
  Status restart() override;
  Status set_activation_policy(ActivationPolicy policy) override;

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

 protected:
  Status check_service(Service service) override;
  void service_started(Service service) override;

 private:
  struct Fakes {
    FakeNotifier* notifier = nullptr;
    FakeLaunchAtLogin* launch_at_login = nullptr;
    FakeShortcuts* shortcuts = nullptr;
  };
  enum class Phase { Starting, Running, Ended };

  TestDesktop(HeadlessOptions options, RestartMode restart, Fakes&& fakes);
  static HeadlessOptions with_fakes(HeadlessOptions options, Fakes& fakes);
  void set_phase(Phase phase);

  Fakes fakes_;
  RestartMode restart_mode_;

  // Guarded by the desktop's mutex.
  std::condition_variable phase_changed_;
  Phase phase_ = Phase::Starting;
  bool reached_running_ = false;
  std::vector<ActivationPolicy> policy_changes_;
  std::vector<Service> initialised_;
  std::map<Service, std::string> service_failures_;
  bool restart_requested_ = false;
  std::function<void(std::string_view, const Json&)> emit_observer_;
};

}  // namespace velmora::testing

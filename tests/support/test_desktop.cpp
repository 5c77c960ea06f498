/*
 * A test double of the headless desktop framework that owns fake notifier, launch-at-login and
 * shortcut services and lets a test act as user and system from another thread while the
 * application runs its main loop. Actions such as tray clicks, menu choices, shortcuts and command
 * calls are forwarded to the main thread, and observers read window, tray and policy state under
 * one mutex. A phase of Starting, Running and Ended, signalled through a condition variable, lets
 * the test wait until setup succeeds or the run ends.
 */
#include "support/test_desktop.hpp"

#include <chrono>
#include <memory>
#include <utility>

namespace velmora::testing {

namespace {

// Bounds only the wait for the end of startup; waiting for the end of the run has no limit.
constexpr auto kWaitLimit = std::chrono::seconds(60);

}  // namespace

TestDesktop::TestDesktop(HeadlessOptions options, RestartMode restart)
    : TestDesktop(std::move(options), restart, Fakes{}) {}

// The base initializer runs before fakes_ is initialized, so with_fakes has filled `fakes` with
// the raw pointers by the time fakes_ copies them.
TestDesktop::TestDesktop(HeadlessOptions options, RestartMode restart, Fakes&& fakes)
    : HeadlessFramework(with_fakes(std::move(options), fakes)),
      fakes_(fakes),
      restart_mode_(restart) {
  fakes_.shortcuts->attach(*this);
}

// Wakes any thread still blocked in wait_until_running or wait_until_ended.
TestDesktop::~TestDesktop() {
  set_phase(Phase::Ended);
}

// Ownership of each fake moves into the options, and only non-owning pointers are kept in `fakes`;
// they stay valid as long as the framework holds the options.
HeadlessOptions TestDesktop::with_fakes(HeadlessOptions options, Fakes& fakes) {
  auto notifier = std::make_unique<FakeNotifier>();
  auto launch_at_login = std::make_unique<FakeLaunchAtLogin>();
  auto shortcuts = std::make_unique<FakeShortcuts>();
  fakes = {notifier.get(), launch_at_login.get(), shortcuts.get()};
  options.notifier = std::move(notifier);
  options.launch_at_login = std::move(launch_at_login);
  options.shortcuts = std::move(shortcuts);
  return options;
}

Result<int> TestDesktop::run(const Bundle& bundle, RunPlan plan) {
  // Running from the moment the setup hook has returned well, as the loop starts.
  plan.setup = [this, setup = std::move(plan.setup)]() -> Status {
    if (setup) {
      if (auto set_up = setup(); !set_up) {
        return set_up;
      }
    }
    set_phase(Phase::Running);
    return {};
  };
  auto status = HeadlessFramework::run(bundle, std::move(plan));
  set_phase(Phase::Ended);
  return status;
}

Status TestDesktop::emit_to_all(std::string_view event, const Json& payload) {
  // The observer is copied under the lock and called outside it, so it may call back into methods
  // that take mutex_; it sees each event before the framework sends it.
  return call_on_main_thread<Status>(main_thread_, [&]() -> Status {
    std::function<void(std::string_view, const Json&)> observer;
    {
      std::lock_guard hold(mutex_);
      observer = emit_observer_;
    }
    if (observer) {
      observer(event, payload);
    }
    return HeadlessFramework::emit_to_all(event, payload);
  });
}

Status TestDesktop::restart() {
  // Outside Process mode, no new process is started: the request is recorded and the loop exits
  // with status 0, and the test checks restart_requested.
  if (restart_mode_ == RestartMode::Process) {
    return HeadlessFramework::restart();
  }
  {
    std::lock_guard hold(mutex_);
    restart_requested_ = true;
  }
  main_thread_.quit(0);
  return {};
}

Status TestDesktop::set_activation_policy(ActivationPolicy policy) {
  return call_on_main_thread<Status>(main_thread_, [&]() -> Status {
    // A policy change is recorded only when the framework accepts it.
    if (auto set = HeadlessFramework::set_activation_policy(policy); !set) {
      return set;
    }
    std::lock_guard hold(mutex_);
    policy_changes_.push_back(policy);
    return {};
  });
}

Status TestDesktop::check_service(Service service) {
  std::lock_guard hold(mutex_);
  // A failure set with set_service_failure makes every later check of that service fail with its
  // text.
  if (const auto it = service_failures_.find(service); it != service_failures_.end()) {
    return fail(it->second);
  }
  return {};
}

void TestDesktop::service_started(Service service) {
  std::lock_guard hold(mutex_);
  initialised_.push_back(service);
}

void TestDesktop::set_phase(Phase phase) {
  {
    std::lock_guard hold(mutex_);
    phase_ = phase;
    if (phase == Phase::Running) {
      reached_running_ = true;
    }
  }
  // Notifies after the lock is released, so woken waiters don't block on it again at once.
  phase_changed_.notify_all();
}

// Acting as the user and the system.

bool TestDesktop::wait_until_running() {
  std::unique_lock hold(mutex_);
  phase_changed_.wait_for(hold, kWaitLimit, [this] { return phase_ != Phase::Starting; });
  // reached_running_ is never cleared, so this is true even after the run has ended; it is false
  // after a failed setup or when the 60-second limit passes first.
  return reached_running_;
}

void TestDesktop::wait_until_ended() {
  std::unique_lock hold(mutex_);
  phase_changed_.wait(hold, [this] { return phase_ == Phase::Ended; });
}

void TestDesktop::tray_event(const TrayIconEvent& event) {
  main_thread_.invoke([&] {
    TrayIconHandler handler;
    {
      std::lock_guard hold(mutex_);
      if (trays_.empty()) {
        return;
      }
      // Only the first tray in map order gets icon events.
      auto& tray = trays_.begin()->second;
      // For example, a right-button Down click opens the menu and counts once, while the Up click
      // that follows doesn't; a left click counts only when the tray opens its menu on left click.
      const bool opens_menu = event.kind == TrayEventKind::Click &&
                              event.state == ButtonState::Down &&
                              (event.button == MouseButton::Right ||
                               (event.button == MouseButton::Left && tray.view.menu_on_left_click));
      if (opens_menu) {
        ++tray.view.menu_openings;
      }
      handler = tray.on_icon;
    }
    if (handler) {
      handler(event);
    }
  });
}

void TestDesktop::click_tray(MouseButton button, const PhysicalRect& rect) {
  tray_event({TrayEventKind::Click, rect, button, ButtonState::Down});
  tray_event({TrayEventKind::Click, rect, button, ButtonState::Up});
}

void TestDesktop::double_click_tray(const PhysicalRect& rect) {
  // A double click is a single Up event, with no Down before it.
  tray_event({TrayEventKind::DoubleClick, rect, MouseButton::Left, ButtonState::Up});
}

void TestDesktop::choose_menu_item(const std::string& id) {
  main_thread_.invoke([&] {
    TrayMenuHandler handler;
    {
      std::lock_guard hold(mutex_);
      for (const auto& [tray_id, tray] : trays_) {
        for (const auto& item : tray.view.menu) {
          // Disabled items are ignored; if several trays hold the id, the last one in map order
          // handles it.
          if (item.id == id && item.enabled) {
            handler = tray.on_menu;
          }
        }
      }
    }
    if (handler) {
      handler(id);
    }
  });
}

void TestDesktop::press_shortcut(const Shortcut& shortcut) {
  main_thread_.invoke([&] {
    // Shortcuts the fake hasn't registered are dropped, as the system would drop them.
    if (fakes_.shortcuts->is_registered(shortcut) && plan_.on_shortcut) {
      plan_.on_shortcut(shortcut, ShortcutState::Pressed);
    }
  });
}

void TestDesktop::release_shortcut(const Shortcut& shortcut) {
  main_thread_.invoke([&] {
    if (fakes_.shortcuts->is_registered(shortcut) && plan_.on_shortcut) {
      plan_.on_shortcut(shortcut, ShortcutState::Released);
    }
  });
}

void TestDesktop::lose_focus(const std::string& label) {
  main_thread_.invoke([&] {
    bool lost = false;
    {
      std::lock_guard hold(mutex_);
      const auto it = windows_.find(label);
      if (it != windows_.end()) {
        // The exchange reports whether the window had focus, so Unfocused is delivered only once
        // and never for an unknown label.
        lost = std::exchange(it->second.view.focused, false);
      }
    }
    if (lost) {
      deliver_window_event(label, WindowEvent::Unfocused);
    }
  });
}

std::future<CommandAnswer> TestDesktop::invoke(const std::string& label, const std::string& command,
                                               const std::string& args_json) {
  // The promise is shared so that the reply, and the lambda that captures it, can be copied.
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto answer = promise->get_future();
  CommandReply reply([promise = std::move(promise)](CommandAnswer value) {
    promise->set_value(std::move(value));
  });
  auto args = parse_json_document(args_json);
  // Malformed JSON is rejected at once, without reaching the main thread.
  if (!args) {
    reply.reject(args.error().text);
    return answer;
  }
  const bool posted =
      main_thread_.post([this, label, command, args = std::move(args).value(), reply]() mutable {
        route_command(label, std::move(command), std::move(args), std::move(reply));
      });
  // A post that fails once the loop has ended still settles the future, so a waiting test doesn't
  // hang.
  if (!posted) {
    reply.reject(loop_ended().text);
  }
  return answer;
}

// Settings of the simulated system.

void TestDesktop::set_launch_at_login_failing(bool switching_fails, bool query_fails) {
  fakes_.launch_at_login->set_failing(switching_fails, query_fails);
}

void TestDesktop::set_service_failure(Service service, std::string text) {
  std::lock_guard hold(mutex_);
  service_failures_[service] = std::move(text);
}

void TestDesktop::set_emit_observer(std::function<void(std::string_view, const Json&)> observer) {
  std::lock_guard hold(mutex_);
  emit_observer_ = std::move(observer);
}

// Observations.

std::optional<HeadlessWindow> TestDesktop::window(std::string_view label) const {
  std::lock_guard hold(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) {
    return std::nullopt;
  }
  return it->second.view;
}

std::vector<std::string> TestDesktop::window_labels() const {
  std::lock_guard hold(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, state] : windows_) {
    labels.push_back(label);
  }
  return labels;
}

std::optional<HeadlessTray> TestDesktop::tray(std::string_view id) const {
  std::lock_guard hold(mutex_);
  const auto it = trays_.find(id);
  if (it == trays_.end()) {
    return std::nullopt;
  }
  return it->second.view;
}

std::vector<Notification> TestDesktop::notifications() const {
  return fakes_.notifier->shown();
}

std::vector<Shortcut> TestDesktop::registered_shortcuts() const {
  return fakes_.shortcuts->registered();
}

ActivationPolicy TestDesktop::activation_policy() const {
  std::lock_guard hold(mutex_);
  return policy_;
}

std::vector<ActivationPolicy> TestDesktop::activation_policy_changes() const {
  std::lock_guard hold(mutex_);
  return policy_changes_;
}

std::vector<Service> TestDesktop::initialised_services() const {
  std::lock_guard hold(mutex_);
  return initialised_;
}

bool TestDesktop::launch_at_login_enabled() const {
  return fakes_.launch_at_login->enabled();
}

bool TestDesktop::restart_requested() const {
  std::lock_guard hold(mutex_);
  return restart_requested_;
}

}  // namespace velmora::testing

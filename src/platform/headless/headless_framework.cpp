/*
 * Simulates a desktop entirely in memory so that an application can run under test. Windows, tray
 * items, shortcuts, launch at login, notifications and the single-instance bus are plain records
 * kept under one mutex. Calls from the application go through on_main, so each one runs on the
 * event loop that run drives. Window events are posted back to that loop and delivered outside the
 * lock, so a handler may call into the framework again. Test code plays the user and the system
 * through tray_event, choose_menu_item, invoke and the like, and waits on the phase condition
 * variable until the run starts or ends. The observation methods return copies taken under the
 * lock.
 */
#include "platform/headless/headless_framework.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "bundle/bundle.hpp"
#include "platform/declared_windows.hpp"
#include "platform/memory_credential_store.hpp"

namespace velmora {

namespace {

constexpr std::string_view kLoopEnded = "the event loop has ended";
constexpr std::string_view kNoUpdater = "the updater service is not registered";
// wait_until_running stops waiting after this long if the run never leaves the starting phase.
constexpr auto kWaitLimit = std::chrono::seconds(60);

Failure no_window(std::string_view label) {
  return fail("no window labelled `" + std::string(label) + "`");
}

Failure no_tray(std::string_view id) {
  return fail("no tray item `" + std::string(id) + "`");
}

// A PNG file starts with its signature and an IHDR chunk that gives a non-empty size.
bool looks_like_png(std::string_view bytes) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  // 33 bytes covers the 8-byte signature, the chunk length at 8–11, the type at 12–15, the 13 data
  // bytes at 16–28 and the CRC at 29–32.
  if (bytes.size() < 33 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") {
    return false;
  }
  // Width (bytes 16–19) and height (bytes 20–23) are four-byte values. OR-ing their bytes tests
  // each one for zero without assembling it.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  return (byte(16) | byte(17) | byte(18) | byte(19)) != 0 &&
         (byte(20) | byte(21) | byte(22) | byte(23)) != 0;
}

// Rounds to the nearest pixel. For example, a logical width of 801 at scale 1.5 gives 1201.5,
// which becomes 1202.
PhysicalSize to_physical(const LogicalSize& size, double scale) {
  return {static_cast<std::uint32_t>(std::lround(size.width * scale)),
          static_cast<std::uint32_t>(std::lround(size.height * scale))};
}

}  // namespace

// Pairs what tests observe about a window with the application's event handler for it.
struct HeadlessFramework::WindowState {
  HeadlessWindow view;
  WindowEventHandler handler;
};

struct HeadlessFramework::TrayState {
  HeadlessTray view;
  TrayMenuHandler on_menu;
  TrayIconHandler on_icon;
};

// Registration changes run on the event loop and refuse duplicates. The queries read under this
// class's own mutex, so tests can call them without going through the loop.
class HeadlessFramework::Shortcuts final : public GlobalShortcuts {
 public:
  explicit Shortcuts(HeadlessFramework& framework) : framework_(framework) {}

  Status register_shortcut(const Shortcut& shortcut) override {
    return framework_.on_main<Status>([&]() -> Status {
      std::lock_guard hold(mutex_);
      for (const auto& held : registered_) {
        if (held == shortcut) {
          return fail(shortcut_text(shortcut) + " is registered already");
        }
      }
      registered_.push_back(shortcut);
      return {};
    });
  }

  Status unregister_shortcut(const Shortcut& shortcut) override {
    return framework_.on_main<Status>([&]() -> Status {
      std::lock_guard hold(mutex_);
      // Erasing the first match is enough, because register_shortcut never lets the same shortcut
      // in twice.
      for (auto it = registered_.begin(); it != registered_.end(); ++it) {
        if (*it == shortcut) {
          registered_.erase(it);
          return {};
        }
      }
      return fail(shortcut_text(shortcut) + " is not registered");
    });
  }

  bool is_registered(const Shortcut& shortcut) const {
    std::lock_guard hold(mutex_);
    for (const auto& held : registered_) {
      if (held == shortcut) {
        return true;
      }
    }
    return false;
  }

  std::vector<Shortcut> registered() const {
    std::lock_guard hold(mutex_);
    return registered_;
  }

 private:
  HeadlessFramework& framework_;
  mutable std::mutex mutex_;
  std::vector<Shortcut> registered_;
};

// An in-memory launch-at-login switch. Its writes and its reads can be made to fail independently
// of each other.
class HeadlessFramework::Autostart final : public LaunchAtLogin {
 public:
  Status enable() override { return set(true); }
  Status disable() override { return set(false); }

  Result<bool> is_enabled() override {
    std::lock_guard hold(mutex_);
    if (query_fails_) {
      return fail("the launch-at-login entry cannot be read");
    }
    return enabled_;
  }

  void set_failing(bool switching_fails, bool query_fails) {
    std::lock_guard hold(mutex_);
    switching_fails_ = switching_fails;
    query_fails_ = query_fails;
  }

  bool enabled() const {
    std::lock_guard hold(mutex_);
    return enabled_;
  }

 private:
  // When switching is set to fail, the stored state is left exactly as it was.
  Status set(bool on) {
    std::lock_guard hold(mutex_);
    if (switching_fails_) {
      return fail("the launch-at-login entry cannot be written");
    }
    enabled_ = on;
    return {};
  }

  mutable std::mutex mutex_;
  bool enabled_ = false;
  bool switching_fails_ = false;
  bool query_fails_ = false;
};

// Records every notification in the order it arrives. Notifying never fails.
class HeadlessFramework::Notifications final : public Notifier {
 public:
  Status notify(std::string_view title, std::string_view body) override {
    std::lock_guard hold(mutex_);
    shown_.push_back({std::string(title), std::string(body)});
    return {};
  }

  std::vector<Notification> shown() const {
    std::lock_guard hold(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
};

HeadlessFramework::HeadlessFramework(HeadlessOptions options)
    : options_(std::move(options)),
      positioner_(*this),
      credentials_(std::move(options_.credentials)),
      shortcuts_(std::make_unique<Shortcuts>(*this)),
      autostart_(std::make_unique<Autostart>()),
      notifications_(std::make_unique<Notifications>()) {
  // A missing bus or credential store is replaced by an in-memory one, so the rest of the class
  // uses both without checking.
  if (!options_.bus) {
    options_.bus = std::make_shared<HeadlessInstanceBus>();
  }
  if (!credentials_) {
    credentials_ = std::make_unique<MemoryCredentialStore>();
  }
}

// Closes the loop, releases any instance name and joins the listener threads, even when run was
// never called or did not finish.
HeadlessFramework::~HeadlessFramework() {
  finish_run();
}

// Runs the work on the loop and returns its result. If the loop refuses the work, or the work
// leaves no result, the caller gets a loop-ended failure built as R.
template <typename R, typename F>
R HeadlessFramework::on_main(F&& work) {
  std::optional<R> out;
  if (!loop_.invoke([&] { out.emplace(work()); }) || !out) {
    return R(fail(std::string(kLoopEnded)));
  }
  return std::move(*out);
}

// Services are started in the order the plan lists them, and each one is checked first for a
// failure injected by a test. Only services that get past that check are recorded as initialised.
// Declared windows and setup follow, and any failure ends the run before the loop starts. Every
// exit from this method goes through finish_run.
Result<int> HeadlessFramework::run(const Bundle& context, RunPlan spec) {
  loop_.adopt_current_thread();
  context_ = &context;
  spec_ = std::move(spec);
  identifier_ = context.config.identifier;

  for (const Service service : spec_.services) {
    std::optional<std::string> failure;
    {
      // The failure text is copied out under the lock and acted on after it is released.
      // finish_run takes the same mutex, so calling it while holding the lock would deadlock.
      std::lock_guard hold(mutex_);
      if (const auto it = service_failures_.find(service); it != service_failures_.end()) {
        failure = it->second;
      }
    }
    if (failure) {
      finish_run();
      return fail(*failure);
    }
    // When another process already holds the name, this launch forwards its arguments and ends
    // with status 0 without starting the loop.
    if (service == Service::SingleInstance && hand_to_running_instance()) {
      finish_run();
      return 0;
    }
    if (service == Service::Updater) {
      updater_ = SelfUpdaterService::from_bundle(context, spec_.update_manifest_url,
                                                 options_.program_file);
    }
    std::lock_guard hold(mutex_);
    initialised_.push_back(service);
  }

  // Only windows declared with create are opened at startup. The first one that fails aborts the
  // run.
  for (const auto& declared : context.config.windows) {
    if (declared.create) {
      if (auto created = create_window(window_options_from_config(declared), {}); !created) {
        finish_run();
        return created.error();
      }
    }
  }
  if (spec_.setup) {
    if (auto setup = spec_.setup(); !setup) {
      finish_run();
      return setup.error();
    }
  }
  // The phase moves to Running only after setup has succeeded, so a failed startup makes
  // wait_until_running return false.
  set_phase(Phase::Running);
  const int status = loop_.run();
  finish_run();
  return status;
}

// Returns true once the arguments have reached a running holder of the name, and false once this
// process has claimed the name itself. If the claim fails because another process took the name in
// between, the loop tries to forward again.
bool HeadlessFramework::hand_to_running_instance() {
  for (;;) {
    if (options_.bus->forward(identifier_, spec_.args, options_.working_dir)) {
      return true;
    }
    // Each forwarded launch starts a thread that is stored here so that finish_run can join it.
    const bool claimed = options_.bus->claim(
        identifier_, [this](std::vector<std::string> args, std::string working_dir) {
          // The guard's listener calls the application on a thread of its own.
          std::lock_guard hold(mutex_);
          listener_threads_.emplace_back(
              [this, args = std::move(args), working_dir = std::move(working_dir)]() mutable {
                if (spec_.on_second_instance) {
                  spec_.on_second_instance(std::move(args), std::move(working_dir));
                }
              });
        });
    if (claimed) {
      holds_instance_name_ = true;
      return false;
    }
  }
}

// Safe to call more than once, as the error paths of run and the destructor both do. The instance
// flag releases the name only once, and the swap leaves the thread list empty for a second call.
void HeadlessFramework::finish_run() {
  loop_.close();
  if (holds_instance_name_) {
    options_.bus->release(identifier_);
    holds_instance_name_ = false;
  }
  std::vector<std::thread> listeners;
  {
    std::lock_guard hold(mutex_);
    // The threads are joined outside the lock, so a bus callback that is still adding a thread can
    // take the mutex.
    listeners.swap(listener_threads_);
  }
  for (auto& listener : listeners) {
    listener.join();
  }
  set_phase(Phase::Ended);
}

void HeadlessFramework::set_phase(Phase phase) {
  {
    std::lock_guard hold(mutex_);
    phase_ = phase;
    // reached_running_ stays true after the Ended phase. This lets a waiter tell a run that ended
    // normally from one that failed during startup.
    if (phase == Phase::Running) {
      reached_running_ = true;
    }
  }
  phase_changed_.notify_all();
}

bool HeadlessFramework::run_on_main_thread(std::function<void()> work) {
  return loop_.invoke(std::move(work));
}

bool HeadlessFramework::has_window(std::string_view label) {
  bool found = false;
  loop_.invoke([&] {
    std::lock_guard hold(mutex_);
    found = windows_.contains(label);
  });
  return found;
}

// The caller must hold mutex_. The labels of windows that lose focus are collected so their events
// can be posted after the lock is released.
void HeadlessFramework::unfocus_others_locked(std::string_view label,
                                              std::vector<std::string>& unfocused) {
  for (auto& [other, state] : windows_) {
    if (other != label && state.view.focused) {
      state.view.focused = false;
      unfocused.push_back(other);
    }
  }
}

Status HeadlessFramework::create_window(const WindowOptions& options, WindowEventHandler on_event) {
  return on_main<Status>([&]() -> Status {
    std::vector<std::string> unfocused;
    bool focused = false;
    {
      std::lock_guard hold(mutex_);
      if (windows_.contains(options.label)) {
        return fail("a window labelled `" + options.label + "` exists already");
      }
      // The inner logical size becomes the stored outer physical size. For example, 400×300 at a
      // monitor scale of 2 gives 800×600, and the scale is 1 when no monitor is configured.
      const double scale = options_.primary_monitor ? options_.primary_monitor->scale_factor : 1;
      WindowState state;
      state.view.options = options;
      state.view.visible = options.visible;
      state.view.outer_size = to_physical(options.inner_size, scale);
      if (options.position) {
        state.view.position = {static_cast<std::int32_t>(std::lround(options.position->x * scale)),
                               static_cast<std::int32_t>(std::lround(options.position->y * scale))};
      }
      // A window takes focus only when it is created visible and asked to focus. A hidden window
      // never takes focus.
      focused = options.visible && options.focus;
      if (focused) {
        unfocus_others_locked(options.label, unfocused);
        state.view.focused = true;
      }
      state.handler = std::move(on_event);
      windows_.emplace(options.label, std::move(state));
    }
    // Events are posted, not delivered, so handlers run on a later turn of the loop and outside
    // the lock.
    for (const auto& other : unfocused) {
      post_window_event(other, WindowEvent::Unfocused);
    }
    if (focused) {
      post_window_event(options.label, WindowEvent::Focused);
    }
    return {};
  });
}

Status HeadlessFramework::set_window_event_handler(std::string_view label,
                                                   WindowEventHandler on_event) {
  return on_main<Status>([&]() -> Status {
    std::lock_guard hold(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) {
      return no_window(label);
    }
    it->second.handler = std::move(on_event);
    return {};
  });
}

Status HeadlessFramework::show_window(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    std::lock_guard hold(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) {
      return no_window(label);
    }
    // Showing a window does not give it the focus.
    it->second.view.visible = true;
    return {};
  });
}

Status HeadlessFramework::hide_window(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    bool lost_focus = false;
    {
      std::lock_guard hold(mutex_);
      const auto it = windows_.find(label);
      if (it == windows_.end()) {
        return no_window(label);
      }
      it->second.view.visible = false;
      lost_focus = std::exchange(it->second.view.focused, false);
    }
    // A hidden window gives up the keyboard focus, and says so like any other loss of focus.
    if (lost_focus) {
      post_window_event(std::string(label), WindowEvent::Unfocused);
    }
    return {};
  });
}

Status HeadlessFramework::focus_window(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    std::vector<std::string> unfocused;
    {
      std::lock_guard hold(mutex_);
      const auto it = windows_.find(label);
      if (it == windows_.end()) {
        return no_window(label);
      }
      if (!it->second.view.visible) {
        return fail("a hidden window cannot take the focus");
      }
      // Focusing the window that already has focus succeeds without sending any events.
      if (it->second.view.focused) {
        return {};
      }
      unfocus_others_locked(label, unfocused);
      it->second.view.focused = true;
    }
    for (const auto& other : unfocused) {
      post_window_event(other, WindowEvent::Unfocused);
    }
    post_window_event(std::string(label), WindowEvent::Focused);
    return {};
  });
}

Status HeadlessFramework::close_window(std::string_view label) {
  return on_main<Status>([&]() -> Status {
    WindowEventHandler handler;
    {
      std::lock_guard hold(mutex_);
      const auto it = windows_.find(label);
      if (it == windows_.end()) {
        return no_window(label);
      }
      // The handler is moved out before the window is erased, and Destroyed is posted for it.
      // Events already queued for this label are then dropped by deliver_window_event, because the
      // label is gone.
      handler = std::move(it->second.handler);
      windows_.erase(it);
    }
    if (handler) {
      loop_.post([handler = std::move(handler)] { handler(WindowEvent::Destroyed); });
    }
    return {};
  });
}

Status HeadlessFramework::move_window(std::string_view label, PhysicalPosition position) {
  return on_main<Status>([&]() -> Status {
    std::lock_guard hold(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) {
      return no_window(label);
    }
    // The position is stored as given, in physical pixels, with no scaling.
    it->second.view.position = position;
    return {};
  });
}

Result<bool> HeadlessFramework::is_window_visible(std::string_view label) {
  return on_main<Result<bool>>([&]() -> Result<bool> {
    std::lock_guard hold(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) {
      return no_window(label);
    }
    return it->second.view.visible;
  });
}

Result<PhysicalSize> HeadlessFramework::window_outer_size(std::string_view label) {
  return on_main<Result<PhysicalSize>>([&]() -> Result<PhysicalSize> {
    std::lock_guard hold(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) {
      return no_window(label);
    }
    return it->second.view.outer_size;
  });
}

Result<std::optional<Monitor>> HeadlessFramework::primary_monitor(std::string_view label) {
  return on_main<Result<std::optional<Monitor>>>([&]() -> Result<std::optional<Monitor>> {
    std::lock_guard hold(mutex_);
    if (!windows_.contains(label)) {
      return no_window(label);
    }
    // The label is checked only to exist. Every window reports the same configured monitor, or no
    // monitor when none is configured.
    return options_.primary_monitor;
  });
}

void HeadlessFramework::deliver_window_event(const std::string& label, WindowEvent event) {
  WindowEventHandler handler;
  {
    std::lock_guard hold(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) {
      return;
    }
    // The handler is copied under the lock and called without it. An event for a window closed in
    // the meantime is ignored.
    handler = it->second.handler;
  }
  if (handler) {
    handler(event);
  }
}

void HeadlessFramework::post_window_event(const std::string& label, WindowEvent event) {
  // The label is copied into the task, because the caller's string may be gone before the loop
  // runs it.
  loop_.post([this, label, event] { deliver_window_event(label, event); });
}

Status HeadlessFramework::create_tray(TrayOptions options) {
  return on_main<Status>([&]() -> Status {
    std::lock_guard hold(mutex_);
    // A duplicate id is reported before the icon is checked.
    if (trays_.contains(options.id)) {
      return fail("a tray item `" + options.id + "` exists already");
    }
    if (!looks_like_png(options.icon_png)) {
      return fail("the tray icon is not a PNG image");
    }
    TrayState state;
    state.view.id = options.id;
    state.view.icon_png = std::string(options.icon_png);
    state.view.icon_as_template = options.icon_as_template;
    state.view.tooltip = options.tooltip;
    state.view.menu = options.menu;
    state.view.menu_on_left_click = options.menu_on_left_click;
    state.on_menu = std::move(options.on_menu);
    state.on_icon = std::move(options.on_icon);
    trays_.emplace(options.id, std::move(state));
    return {};
  });
}

Status HeadlessFramework::set_tray_title(std::string_view id, std::string_view title) {
  return on_main<Status>([&]() -> Status {
    std::lock_guard hold(mutex_);
    const auto it = trays_.find(id);
    if (it == trays_.end()) {
      return no_tray(id);
    }
    it->second.view.title = std::string(title);
    return {};
  });
}

Status HeadlessFramework::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  return on_main<Status>([&]() -> Status {
    std::lock_guard hold(mutex_);
    const auto it = trays_.find(id);
    if (it == trays_.end()) {
      return no_tray(id);
    }
    it->second.view.tooltip = std::string(tooltip);
    return {};
  });
}

Status HeadlessFramework::emit_to_all(std::string_view event, const Json& payload) {
  return on_main<Status>([&]() -> Status {
    std::function<void(std::string_view, const Json&)> observer;
    {
      std::lock_guard hold(mutex_);
      // The observer is called outside the lock, before the event is appended to the event log of
      // every open window.
      observer = emit_observer_;
    }
    if (observer) {
      observer(event, payload);
    }
    std::lock_guard hold(mutex_);
    for (auto& [label, state] : windows_) {
      state.view.events.push_back({std::string(event), payload});
    }
    return {};
  });
}

void HeadlessFramework::request_exit(int status) {
  loop_.quit(status);
}

Status HeadlessFramework::restart() {
  // In process-restarting mode, the updater relaunches with the original arguments. Otherwise the
  // request is only recorded, and the loop ends with status 0.
  if (options_.restarts_process) {
    if (!updater_) {
      return fail(std::string(kNoUpdater));
    }
    return updater_->restart(spec_.args);
  }
  {
    std::lock_guard hold(mutex_);
    restart_requested_ = true;
  }
  loop_.quit(0);
  return {};
}

Status HeadlessFramework::set_activation_policy(ActivationPolicy policy) {
  return on_main<Status>([&]() -> Status {
    std::lock_guard hold(mutex_);
    policy_ = policy;
    // Every call is logged, even one that sets the policy already in force.
    policy_changes_.push_back(policy);
    return {};
  });
}

LaunchAtLogin& HeadlessFramework::launch_at_login() {
  return *autostart_;
}

Notifier& HeadlessFramework::notifier() {
  return *notifications_;
}

GlobalShortcuts& HeadlessFramework::global_shortcuts() {
  return *shortcuts_;
}

// Fails unless the Updater service was listed in the run's plan.
Result<std::unique_ptr<Updater>> HeadlessFramework::make_updater() {
  if (!updater_) {
    return fail(std::string(kNoUpdater));
  }
  return updater_->make_updater();
}

// Acting as the user and the system.

bool HeadlessFramework::wait_until_running() {
  std::unique_lock hold(mutex_);
  // Returns false if the limit passes while the run is still starting, or if the run ended without
  // reaching Running.
  phase_changed_.wait_for(hold, kWaitLimit, [this] { return phase_ != Phase::Starting; });
  return reached_running_;
}

void HeadlessFramework::wait_until_ended() {
  std::unique_lock hold(mutex_);
  // Waits with no time limit.
  phase_changed_.wait(hold, [this] { return phase_ == Phase::Ended; });
}

void HeadlessFramework::tray_event(const TrayIconEvent& event) {
  loop_.invoke([&] {
    TrayIconHandler handler;
    {
      std::lock_guard hold(mutex_);
      if (trays_.empty()) {
        return;
      }
      // Only the first tray in the map's order receives icon events.
      auto& tray = trays_.begin()->second;
      // The menu opening is counted on the press, and only for the right button, or for the left
      // button when the tray opens its menu on a left click.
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

// A click is a press followed by a release, so it counts at most one menu opening.
void HeadlessFramework::click_tray(MouseButton button, const PhysicalRect& rect) {
  tray_event({TrayEventKind::Click, rect, button, ButtonState::Down});
  tray_event({TrayEventKind::Click, rect, button, ButtonState::Up});
}

// A double click arrives as a single left-button release event.
void HeadlessFramework::double_click_tray(const PhysicalRect& rect) {
  tray_event({TrayEventKind::DoubleClick, rect, MouseButton::Left, ButtonState::Up});
}

void HeadlessFramework::choose_menu_item(const std::string& id) {
  loop_.invoke([&] {
    TrayMenuHandler handler;
    {
      std::lock_guard hold(mutex_);
      // All trays are searched, and disabled items are ignored. If several trays have an item with
      // this id, the last match found sets the handler.
      for (const auto& [tray_id, tray] : trays_) {
        for (const auto& item : tray.view.menu) {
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

// The press is ignored unless the shortcut is registered and the application has a shortcut
// handler.
void HeadlessFramework::press_shortcut(const Shortcut& shortcut) {
  loop_.invoke([&] {
    if (shortcuts_->is_registered(shortcut) && spec_.on_shortcut) {
      spec_.on_shortcut(shortcut, ShortcutState::Pressed);
    }
  });
}

void HeadlessFramework::release_shortcut(const Shortcut& shortcut) {
  loop_.invoke([&] {
    if (shortcuts_->is_registered(shortcut) && spec_.on_shortcut) {
      spec_.on_shortcut(shortcut, ShortcutState::Released);
    }
  });
}

void HeadlessFramework::lose_focus(const std::string& label) {
  loop_.invoke([&] {
    bool lost = false;
    {
      std::lock_guard hold(mutex_);
      const auto it = windows_.find(label);
      if (it != windows_.end()) {
        lost = std::exchange(it->second.view.focused, false);
      }
    }
    // The Unfocused event is delivered at once within this turn of the loop, not posted for a
    // later one.
    if (lost) {
      deliver_window_event(label, WindowEvent::Unfocused);
    }
  });
}

// The future is always completed. Bad JSON and a loop that has ended are rejected at once, and
// everything else is answered by route_command on the loop.
std::future<CommandAnswer> HeadlessFramework::invoke(const std::string& label,
                                                     const std::string& command,
                                                     const std::string& args_json) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto answer = promise->get_future();
  CommandReply reply([promise = std::move(promise)](CommandAnswer value) {
    promise->set_value(std::move(value));
  });
  auto args = parse_json_document(args_json);
  if (!args) {
    reply.reject(args.error().text);
    return answer;
  }
  const bool posted =
      loop_.post([this, label, command, args = std::move(args).value(), reply]() mutable {
        route_command(label, std::move(command), std::move(args), std::move(reply));
      });
  if (!posted) {
    reply.reject(std::string(kLoopEnded));
  }
  return answer;
}

// Only a label with an open window may issue commands. The event plugin is answered with null
// here, and everything else goes through route_page_call, using the bundle's access control and
// the application's command handler.
void HeadlessFramework::route_command(const std::string& label, std::string command,
                                      JsonDocument args, CommandReply reply) {
  {
    std::lock_guard hold(mutex_);
    if (!windows_.contains(label)) {
      reply.reject("no page in a window labelled `" + label + "`");
      return;
    }
  }
  // Of the framework's own facilities only events exist here: the pages' subscription to them
  // is all the desktop in memory needs.
  const auto builtin = [](const std::string& plugin, CommandCall& call) {
    if (plugin != "event") {
      return false;
    }
    call.reply.resolve(nullptr);
    return true;
  };
  route_page_call(context_->access_control,
                  CommandCall{std::move(command), std::move(args), label, std::move(reply)},
                  builtin, spec_.on_command);
}

// Settings of the simulated system.

void HeadlessFramework::set_launch_at_login_failing(bool switching_fails, bool query_fails) {
  autostart_->set_failing(switching_fails, query_fails);
}

// run fails with this text when it reaches this service. Setting the same service again replaces
// the text.
void HeadlessFramework::set_service_failure(Service service, std::string text) {
  std::lock_guard hold(mutex_);
  service_failures_[service] = std::move(text);
}

void HeadlessFramework::set_emit_observer(
    std::function<void(std::string_view, const Json&)> observer) {
  std::lock_guard hold(mutex_);
  emit_observer_ = std::move(observer);
}

// Observations.

std::optional<HeadlessWindow> HeadlessFramework::window(std::string_view label) const {
  // Returns a copy, so a test can keep it after the window changes or closes.
  std::lock_guard hold(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) {
    return std::nullopt;
  }
  return it->second.view;
}

std::vector<std::string> HeadlessFramework::window_labels() const {
  std::lock_guard hold(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, state] : windows_) {
    labels.push_back(label);
  }
  return labels;
}

std::optional<HeadlessTray> HeadlessFramework::tray(std::string_view id) const {
  std::lock_guard hold(mutex_);
  const auto it = trays_.find(id);
  if (it == trays_.end()) {
    return std::nullopt;
  }
  return it->second.view;
}

std::vector<Notification> HeadlessFramework::notifications() const {
  return notifications_->shown();
}

std::vector<Shortcut> HeadlessFramework::registered_shortcuts() const {
  return shortcuts_->registered();
}

ActivationPolicy HeadlessFramework::activation_policy() const {
  std::lock_guard hold(mutex_);
  return policy_;
}

std::vector<ActivationPolicy> HeadlessFramework::activation_policy_changes() const {
  std::lock_guard hold(mutex_);
  return policy_changes_;
}

std::vector<Service> HeadlessFramework::initialised_services() const {
  std::lock_guard hold(mutex_);
  return initialised_;
}

bool HeadlessFramework::launch_at_login_enabled() const {
  return autostart_->enabled();
}

// Set only when restart is not in process-restarting mode.
bool HeadlessFramework::restart_requested() const {
  std::lock_guard hold(mutex_);
  return restart_requested_;
}

}  // namespace velmora

/*
 * Implements the in-memory desktop. Windows and tray items are entries in maps guarded by mutex_,
 * and the operations on them run on the main thread through call_on_main_thread, with_window or
 * invoke. run() checks and starts each planned service in order, stops early when the launch is
 * handed to an instance that is already running, creates the declared windows and runs the setup
 * hook before it enters the loop. Every exit path of run() goes through finish_run(). Focus and
 * destruction events are posted to the loop and delivered later, so handlers run with mutex_
 * released.
 */
#include "headless/headless_framework.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "bundle/bundle.hpp"
#include "headless/absent_services.hpp"
#include "platform/declared_windows.hpp"
#include "platform/memory_credential_store.hpp"

namespace velmora {

namespace {

constexpr std::string_view kNoUpdater = "the updater service is not registered";

Failure no_tray(std::string_view id) {
  return fail("no tray item `" + std::string(id) + "`");
}

// A PNG file starts with its signature and an IHDR chunk that gives a non-empty size.
bool looks_like_png(std::string_view bytes) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  // 33 bytes are needed: an 8-byte signature, then the IHDR chunk's 4-byte length, its type at
  // offset 12, 13 data bytes starting with the width at 16 and the height at 20, and a 4-byte CRC.
  // The length and CRC fields are not checked.
  if (bytes.size() < 33 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") {
    return false;
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // OR-ing the four bytes of each field gives zero only when the whole field is zero, so the byte
  // order never needs decoding. An image 0 pixels wide fails.
  return (byte(16) | byte(17) | byte(18) | byte(19)) != 0 &&
         (byte(20) | byte(21) | byte(22) | byte(23)) != 0;
}

PhysicalSize to_physical(const LogicalSize& size, double scale) {
  // std::lround rounds halves away from zero: 801 logical pixels at scale 1.5 is 1201.5 and
  // becomes 1202.
  return {static_cast<std::uint32_t>(std::lround(size.width * scale)),
          static_cast<std::uint32_t>(std::lround(size.height * scale))};
}

}  // namespace

// The services are moved out of options_ after options_ itself is initialised; this relies on
// options_ being declared before them. The moved-from members of options_ are left empty.
HeadlessFramework::HeadlessFramework(HeadlessOptions options)
    : options_(std::move(options)),
      positioner_(*this),
      credentials_(std::move(options_.credentials)),
      notifier_(std::move(options_.notifier)),
      launch_at_login_(std::move(options_.launch_at_login)),
      shortcuts_(std::move(options_.shortcuts)) {
  // A missing bus is replaced by a fresh one, so this instance sees no other instance. Each
  // missing service gets a default, so the service accessors never dereference null.
  if (!options_.bus) {
    options_.bus = std::make_shared<HeadlessInstanceBus>();
  }
  if (!credentials_) {
    credentials_ = std::make_unique<MemoryCredentialStore>();
  }
  if (!notifier_) {
    notifier_ = absent_notifier();
  }
  if (!launch_at_login_) {
    launch_at_login_ = absent_launch_at_login();
  }
  if (!shortcuts_) {
    shortcuts_ = absent_shortcuts();
  }
}

HeadlessFramework::~HeadlessFramework() {
  // Calling finish_run() a second time releases nothing and joins nothing, because the first call
  // clears holds_instance_name_ and empties listener_threads_.
  finish_run();
}

// The base version lets every service through; a subclass that returns a failure here makes run()
// stop with that failure's text.
Status HeadlessFramework::check_service(Service) {
  return {};
}

void HeadlessFramework::service_started(Service) {}

Result<int> HeadlessFramework::run(const Bundle& bundle, RunPlan plan) {
  // The calling thread becomes the main thread first, so calls from other threads carried there
  // run on it.
  main_thread_.adopt_current_thread();
  bundle_ = &bundle;
  plan_ = std::move(plan);
  identifier_ = bundle.config.identifier;

  for (const Service service : plan_.services) {
    if (auto checked = check_service(service); !checked) {
      finish_run();
      return checked.error();
    }
    // A successful hand-off happens before any later service or window starts, and run() returns 0
    // without entering the loop.
    if (service == Service::SingleInstance && hand_to_running_instance()) {
      finish_run();
      return 0;
    }
    if (service == Service::Updater) {
      // Only here is updater_ set, so restart() and make_updater() fail unless the plan includes
      // the Updater service.
      updater_ =
          SelfUpdaterService::from_bundle(bundle, plan_.update_manifest_url, options_.program_file);
    }
    service_started(service);
  }

  for (const auto& declared : bundle.config.windows) {
    if (declared.create) {
      // Declared windows are made in the order they are declared, with no event handler, and the
      // first failure ends run().
      if (auto created = create_window(window_options_from_config(declared), {}); !created) {
        finish_run();
        return created.error();
      }
    }
  }
  if (plan_.setup) {
    if (auto setup = plan_.setup(); !setup) {
      finish_run();
      return setup.error();
    }
  }
  // Blocks until the loop is quit, for example by request_exit().
  const int status = main_thread_.run();
  finish_run();
  return status;
}

bool HeadlessFramework::hand_to_running_instance() {
  // Repeats until one step succeeds: forwarding to the holder of the name, or claiming the name. A
  // failed claim means another instance took the name in between, so the next round forwards to
  // it.
  for (;;) {
    if (options_.bus->forward(identifier_, plan_.args, options_.working_dir)) {
      return true;
    }
    const bool claimed = options_.bus->claim(
        identifier_, [this](std::vector<std::string> args, std::string working_dir) {
          // The guard's listener calls the application on a thread of its own.
          std::lock_guard hold(mutex_);
          // Each forwarded launch gets a thread of its own. The thread is kept in
          // listener_threads_ so that finish_run() can join it, and on_second_instance runs there,
          // not on the main thread.
          listener_threads_.emplace_back(
              [this, args = std::move(args), working_dir = std::move(working_dir)]() mutable {
                if (plan_.on_second_instance) {
                  plan_.on_second_instance(std::move(args), std::move(working_dir));
                }
              });
        });
    if (claimed) {
      // Recorded so that finish_run() gives the name back.
      holds_instance_name_ = true;
      return false;
    }
  }
}

void HeadlessFramework::finish_run() {
  // The threads are swapped out under the lock and joined after it is released, so a listener that
  // still calls into this framework can take mutex_ while it finishes.
  main_thread_.end();
  if (holds_instance_name_) {
    options_.bus->release(identifier_);
    holds_instance_name_ = false;
  }
  std::vector<std::thread> listeners;
  {
    std::lock_guard hold(mutex_);
    listeners.swap(listener_threads_);
  }
  for (auto& listener : listeners) {
    listener.join();
  }
}

bool HeadlessFramework::run_on_main_thread(std::function<void()> work) {
  return main_thread_.invoke(std::move(work));
}

bool HeadlessFramework::has_window(std::string_view label) {
  bool found = false;
  // If invoke() does not run the work, found stays false.
  main_thread_.invoke([&] {
    std::lock_guard hold(mutex_);
    found = windows_.contains(label);
  });
  return found;
}

void HeadlessFramework::unfocus_others_locked(std::string_view label,
                                              std::vector<std::string>& unfocused) {
  // The caller holds mutex_. The labels whose focus this clears are collected so the caller can
  // post Unfocused for each of them after unlocking.
  for (auto& [other, state] : windows_) {
    if (other != label && state.view.focused) {
      state.view.focused = false;
      unfocused.push_back(other);
    }
  }
}

Status HeadlessFramework::create_window(const WindowOptions& options, WindowEventHandler on_event) {
  return call_on_main_thread<Status>(main_thread_, [&]() -> Status {
    std::vector<std::string> unfocused;
    bool focused = false;
    {
      std::lock_guard hold(mutex_);
      if (windows_.contains(options.label)) {
        return fail("a window labelled `" + options.label + "` exists already");
      }
      // The outer size equals the inner size times the scale, with no frame: at scale 2, an inner
      // size of 800 by 600 is stored as 1600 by 1200.
      const double scale = options_.primary_monitor ? options_.primary_monitor->scale_factor : 1;
      WindowState state;
      state.view.options = options;
      state.view.visible = options.visible;
      // Only a visible window gets a stacking value; a hidden one keeps 0, below every shown
      // window, until show_window() gives it one.
      if (options.visible) {
        state.view.stacking = ++last_stacking_;
      }
      state.view.outer_size = to_physical(options.inner_size, scale);
      if (options.position) {
        state.view.position = {static_cast<std::int32_t>(std::lround(options.position->x * scale)),
                               static_cast<std::int32_t>(std::lround(options.position->y * scale))};
      }
      // The focus option counts only for a visible window.
      focused = options.visible && options.focus;
      if (focused) {
        unfocus_others_locked(options.label, unfocused);
        state.view.focused = true;
      }
      state.handler = std::move(on_event);
      windows_.emplace(options.label, std::move(state));
    }
    // These are posted after the lock is released, Unfocused for each other window first and then
    // Focused for the new one.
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
  return with_window<Status>(label, [&](WindowState& window) -> Status {
    std::lock_guard hold(mutex_);
    window.handler = std::move(on_event);
    return {};
  });
}

Status HeadlessFramework::show_window(std::string_view label) {
  return with_window<Status>(label, [&](WindowState& window) -> Status {
    std::lock_guard hold(mutex_);
    // Showing an already visible window leaves its stacking value unchanged, and showing never
    // gives the focus.
    if (!std::exchange(window.view.visible, true)) {
      window.view.stacking = ++last_stacking_;
    }
    return {};
  });
}

Status HeadlessFramework::hide_window(std::string_view label) {
  return with_window<Status>(label, [&](WindowState& window) -> Status {
    bool lost_focus = false;
    {
      std::lock_guard hold(mutex_);
      // The stacking value is kept; a later show_window() replaces it.
      window.view.visible = false;
      lost_focus = std::exchange(window.view.focused, false);
    }
    // A hidden window gives up the keyboard focus, and says so like any other loss of focus.
    if (lost_focus) {
      post_window_event(std::string(label), WindowEvent::Unfocused);
    }
    return {};
  });
}

Status HeadlessFramework::focus_window(std::string_view label) {
  return with_window<Status>(label, [&](WindowState& window) -> Status {
    std::vector<std::string> unfocused;
    {
      std::lock_guard hold(mutex_);
      if (!window.view.visible) {
        return fail("a hidden window cannot take the focus");
      }
      window.view.stacking = ++last_stacking_;  // brought to the front with the focus
      // A window that already has the focus is raised, but no events are posted, so repeated calls
      // post nothing.
      if (window.view.focused) {
        return {};
      }
      unfocus_others_locked(label, unfocused);
      window.view.focused = true;
    }
    for (const auto& other : unfocused) {
      post_window_event(other, WindowEvent::Unfocused);
    }
    post_window_event(std::string(label), WindowEvent::Focused);
    return {};
  });
}

Status HeadlessFramework::raise_window(std::string_view label) {
  return with_window<Status>(label, [&](WindowState& window) -> Status {
    std::lock_guard hold(mutex_);
    if (!window.view.visible) {
      return fail("a hidden window cannot be raised");
    }
    // Raising changes the stacking order only, never the focus.
    window.view.stacking = ++last_stacking_;
    return {};
  });
}

Status HeadlessFramework::close_window(std::string_view label) {
  return call_on_main_thread<Status>(main_thread_, [&]() -> Status {
    WindowEventHandler handler;
    {
      std::lock_guard hold(mutex_);
      const auto it = windows_.find(label);
      if (it == windows_.end()) {
        return no_window(label);
      }
      // The handler is taken out and the entry erased under the lock, and Destroyed is posted, so
      // it arrives after this call returns. Events posted earlier for this label are dropped at
      // delivery, unless a new window with that label exists by then.
      handler = std::move(it->second.handler);
      windows_.erase(it);
    }
    if (handler) {
      main_thread_.post([handler = std::move(handler)] { handler(WindowEvent::Destroyed); });
    }
    return {};
  });
}

Status HeadlessFramework::move_window(std::string_view label, PhysicalPosition position) {
  return with_window<Status>(label, [&](WindowState& window) -> Status {
    std::lock_guard hold(mutex_);
    // The position is stored as given, in physical pixels, without the scaling that create_window
    // applies to its logical position.
    window.view.position = position;
    return {};
  });
}

Result<bool> HeadlessFramework::is_window_visible(std::string_view label) {
  return with_window<Result<bool>>(label, [&](WindowState& window) -> Result<bool> {
    std::lock_guard hold(mutex_);
    return window.view.visible;
  });
}

Result<PhysicalSize> HeadlessFramework::window_outer_size(std::string_view label) {
  return with_window<Result<PhysicalSize>>(label, [&](WindowState& window) -> Result<PhysicalSize> {
    std::lock_guard hold(mutex_);
    return window.view.outer_size;
  });
}

Result<PhysicalPosition> HeadlessFramework::window_outer_position(std::string_view label) {
  return with_window<Result<PhysicalPosition>>(
      label, [&](WindowState& window) -> Result<PhysicalPosition> {
        std::lock_guard hold(mutex_);
        return window.view.position;
      });
}

Status HeadlessFramework::set_window_inner_size(std::string_view label, LogicalSize size) {
  return with_window<Status>(label, [&](WindowState& window) -> Status {
    std::lock_guard hold(mutex_);
    window.view.options.inner_size = size;
    // The outer size is recomputed with the same scale rule as create_window.
    window.view.outer_size =
        to_physical(size, options_.primary_monitor ? options_.primary_monitor->scale_factor : 1);
    return {};
  });
}

Result<std::optional<Monitor>> HeadlessFramework::primary_monitor(std::string_view label) {
  // Every window reports the same monitor; the label only makes an unknown window fail.
  return with_window<Result<std::optional<Monitor>>>(
      label,
      [&](WindowState&) -> Result<std::optional<Monitor>> { return options_.primary_monitor; });
}

void HeadlessFramework::deliver_window_event(const std::string& label, WindowEvent event) {
  WindowEventHandler handler;
  {
    std::lock_guard hold(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) {
      return;
    }
    // The handler is copied, not moved, and called after the lock is released, so a handler that
    // calls back into the framework can take mutex_.
    handler = it->second.handler;
  }
  if (handler) {
    handler(event);
  }
}

void HeadlessFramework::post_window_event(const std::string& label, WindowEvent event) {
  // The label is copied into the task because the caller's string may not live until the loop runs
  // it.
  main_thread_.post([this, label, event] { deliver_window_event(label, event); });
}

Status HeadlessFramework::create_tray(TrayOptions options) {
  return call_on_main_thread<Status>(main_thread_, [&]() -> Status {
    std::lock_guard hold(mutex_);
    if (trays_.contains(options.id)) {
      return fail("a tray item `" + options.id + "` exists already");
    }
    // The duplicate check comes first, so a repeated id fails with that message even when its icon
    // is also bad.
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
  return call_on_main_thread<Status>(main_thread_, [&]() -> Status {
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
  return call_on_main_thread<Status>(main_thread_, [&]() -> Status {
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
  return call_on_main_thread<Status>(main_thread_, [&]() -> Status {
    std::lock_guard hold(mutex_);
    // Hidden windows receive the event too; a window created later sees none of it.
    for (auto& [label, state] : windows_) {
      state.view.events.push_back({std::string(event), payload});
    }
    return {};
  });
}

void HeadlessFramework::request_exit(int status) {
  // This only asks the loop to stop; finish_run() does the cleanup once the loop returns inside
  // run().
  main_thread_.quit(status);
}

Status HeadlessFramework::restart() {
  if (!updater_) {
    return fail(std::string(kNoUpdater));
  }
  // The restart passes along the arguments this launch was given.
  return updater_->restart(plan_.args);
}

Status HeadlessFramework::set_activation_policy(ActivationPolicy policy) {
  return call_on_main_thread<Status>(main_thread_, [&]() -> Status {
    std::lock_guard hold(mutex_);
    policy_ = policy;
    return {};
  });
}

Result<std::unique_ptr<Updater>> HeadlessFramework::make_updater() {
  if (!updater_) {
    return fail(std::string(kNoUpdater));
  }
  return updater_->make_updater();
}

void HeadlessFramework::route_command(const std::string& label, std::string command,
                                      JsonDocument args, CommandReply reply) {
  {
    std::lock_guard hold(mutex_);
    // A closed window's page gets a rejection instead of a routed call.
    if (!windows_.contains(label)) {
      reply.reject("no page in a window labelled `" + label + "`");
      return;
    }
  }
  // Of the framework's own facilities only events exist here: the pages' subscription to them
  // is all the desktop in memory needs.
  const auto builtin = [](const std::string& plugin, CommandCall& call) {
    // Any call to the event plugin resolves with null at once. Returning false leaves other
    // plugins to route_page_call, which also gets the bundle's access control and
    // plan_.on_command.
    if (plugin != "event") {
      return false;
    }
    call.reply.resolve(nullptr);
    return true;
  };
  route_page_call(bundle_->access_control,
                  CommandCall{std::move(command), std::move(args), label, std::move(reply)},
                  builtin, plan_.on_command);
}

}  // namespace velmora

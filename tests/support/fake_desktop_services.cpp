#include "support/fake_desktop_services.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/main_thread_calls.hpp"

namespace velmora::testing {

Status FakeNotifier::notify(std::string_view title, std::string_view body) {
  std::lock_guard hold(mutex_);
  shown_.push_back({std::string(title), std::string(body)});
  return {};
}

std::vector<Notification> FakeNotifier::shown() const {
  std::lock_guard hold(mutex_);
  return shown_;
}

Result<bool> FakeLaunchAtLogin::is_enabled() {
  std::lock_guard hold(mutex_);
  // A failing read leaves enabled_ untouched, so a later read that succeeds still shows the last
  // value written.
  if (query_fails_) {
    return fail("the launch-at-login entry cannot be read");
  }
  return enabled_;
}

void FakeLaunchAtLogin::set_failing(bool switching_fails, bool query_fails) {
  std::lock_guard hold(mutex_);
  switching_fails_ = switching_fails;
  query_fails_ = query_fails;
}

bool FakeLaunchAtLogin::enabled() const {
  std::lock_guard hold(mutex_);
  return enabled_;
}

Status FakeLaunchAtLogin::set(bool on) {
  std::lock_guard hold(mutex_);
  // A failing write keeps the previous state.
  if (switching_fails_) {
    return fail("the launch-at-login entry cannot be written");
  }
  enabled_ = on;
  return {};
}

template <typename F>
Status FakeShortcuts::on_main(F&& work) {
  if (framework_ == nullptr) {
    return work();
  }
  std::optional<Status> out;
  // out is captured by reference and read only after the call returns; a false return or an out
  // left empty becomes loop_ended().
  if (!framework_->run_on_main_thread([&] { out.emplace(work()); }) || !out) {
    return loop_ended();
  }
  return std::move(*out);
}

Status FakeShortcuts::register_shortcut(const Shortcut& shortcut) {
  return on_main([&]() -> Status {
    // The lock is taken inside the main-thread work, not around on_main, so mutex_ is never held
    // while waiting for the main thread.
    std::lock_guard hold(mutex_);
    if (std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end()) {
      // A second registration of the same shortcut fails and leaves the list unchanged.
      return fail(shortcut_text(shortcut) + " is registered already");
    }
    registered_.push_back(shortcut);
    return {};
  });
}

Status FakeShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  return on_main([&]() -> Status {
    std::lock_guard hold(mutex_);
    const auto it = std::find(registered_.begin(), registered_.end(), shortcut);
    if (it == registered_.end()) {
      // Removing a shortcut that was never registered fails.
      return fail(shortcut_text(shortcut) + " is not registered");
    }
    registered_.erase(it);
    return {};
  });
}

bool FakeShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard hold(mutex_);
  return std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end();
}

std::vector<Shortcut> FakeShortcuts::registered() const {
  std::lock_guard hold(mutex_);
  return registered_;
}

}  // namespace velmora::testing

#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework.hpp"

namespace velmora::testing {

// A notification as the desktop showed it.
struct Notification {
  std::string title;
  std::string body;
};

// Notifications that are kept instead of shown.
class FakeNotifier final : public Notifier {
 public:
  Status notify(std::string_view title, std::string_view body) override;
  std::vector<Notification> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
};

// A launch-at-login entry held in memory, whose writes and reads can be made to fail.
class FakeLaunchAtLogin final : public LaunchAtLogin {
 public:
  Status enable() override { return set(true); }
  Status disable() override { return set(false); }
  Result<bool> is_enabled() override;

  void set_failing(bool switching_fails, bool query_fails);
  bool enabled() const;

 private:
  Status set(bool on);

  mutable std::mutex mutex_;
  bool enabled_ = false;
  bool switching_fails_ = false;
  bool query_fails_ = false;
};

// Global shortcuts held in memory. Like a real desktop's, they are registered on the main thread
// of the framework they are attached to.
class FakeShortcuts final : public GlobalShortcuts {
 public:
  void attach(Framework& framework) { framework_ = &framework; }

  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;

  bool is_registered(const Shortcut& shortcut) const;
  std::vector<Shortcut> registered() const;

 private:
  template <typename F>
  Status on_main(F&& work);

  Framework* framework_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Shortcut> registered_;
};

}  // namespace velmora::testing

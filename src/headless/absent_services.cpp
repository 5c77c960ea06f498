/*
 * Implements notifications, launch at login and global shortcuts for a desktop that has none of
 * them. Every method returns a failure whose text names the missing service. Each of the three
 * factories returns a new heap object.
 */
#include "headless/absent_services.hpp"

namespace velmora {

namespace {

class AbsentNotifier final : public Notifier {
 public:
  // The title and body are ignored.
  Status notify(std::string_view, std::string_view) override {
    return fail("this desktop shows no notifications");
  }
};

class AbsentLaunchAtLogin final : public LaunchAtLogin {
 public:
  Status enable() override { return missing(); }
  Status disable() override { return missing(); }
  // This fails instead of answering false, so a caller cannot mistake the missing service for one
  // that is switched off.
  Result<bool> is_enabled() override { return missing(); }

 private:
  static Failure missing() { return fail("this desktop starts no programs at login"); }
};

class AbsentShortcuts final : public GlobalShortcuts {
 public:
  Status register_shortcut(const Shortcut&) override { return missing(); }
  Status unregister_shortcut(const Shortcut&) override { return missing(); }

 private:
  static Failure missing() { return fail("this desktop has no global shortcuts"); }
};

}  // namespace

std::unique_ptr<Notifier> absent_notifier() {
  return std::make_unique<AbsentNotifier>();
}

std::unique_ptr<LaunchAtLogin> absent_launch_at_login() {
  return std::make_unique<AbsentLaunchAtLogin>();
}

std::unique_ptr<GlobalShortcuts> absent_shortcuts() {
  return std::make_unique<AbsentShortcuts>();
}

}  // namespace velmora

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/async.hpp"
#include "base/result.hpp"
#include "base/semver.hpp"

namespace velmora {

// The framework's services, in the words the application uses them. Every call may come from
// any thread; a service that needs the main thread carries the call there and waits for it.

// A key combination held by the whole desktop session, not by one window.
struct Shortcut {
  enum Modifier : unsigned { Super = 1, Shift = 2, Control = 4, Alt = 8 };

  unsigned modifiers = 0;
  std::string key;  // the physical key, named by its upper-case letter

  bool operator==(const Shortcut&) const = default;
};

// "Super+Shift+U": the modifiers in a fixed order, then the key.
std::string shortcut_text(const Shortcut& shortcut);

enum class ShortcutState { Pressed, Released };

// The one handler of every registered shortcut. Runs on the main thread.
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Fails when another program holds the combination.
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  // Fails when the combination is not registered.
  virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
};

// Starts the application when the user logs in, as a per-user entry of the session.
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;

  virtual Status enable() = 0;
  virtual Status disable() = 0;
  // Cheap enough to ask while the Store's lock is held: no child process, no request.
  virtual Result<bool> is_enabled() = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;

  virtual Status notify(std::string_view title, std::string_view body) = 0;
};

// A newer release that a check found.
struct AvailableUpdate {
  std::string version;  // as the manifest announces it, without a leading "v"
  SemVer semver;
  std::string download_url;
  std::string signature;  // the Base64 text of the release file's minisign signature file
};

// The signed self-updater, configured with one manifest address and one public key.
class Updater {
 public:
  virtual ~Updater() = default;

  // A release newer than the running version, none, or the failure text.
  virtual Task<Result<std::optional<AvailableUpdate>>> check() = 0;
  // Downloads the release, verifies its signature against the configured key and replaces the
  // installed program; the caller then restarts.
  virtual Task<Status> download_and_install(AvailableUpdate update) = 0;
};

}  // namespace velmora

#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// Which of the framework's built-in bridge commands ("plugin:<facility>|<command>") a page may
// call. The tables are resolved from the facilities' permission manifests and the capabilities
// the application grants, once, when the configuration is built.
namespace velmora {

struct AclPermission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

struct AclPermissionSet {
  std::string identifier;
  std::string description;
  // Permission or set identifiers; one without a facility part belongs to the set's manifest.
  std::vector<std::string> permissions;
};

// What one facility (a core module or a plugin) offers to grant.
struct AclManifest {
  AclPermissionSet default_set;
  std::map<std::string, AclPermission, std::less<>> permissions;
};

using AclManifestTable = std::map<std::string, AclManifest, std::less<>>;

// A grant of permissions to the pages of some windows. Only local pages (the application's own
// files) can be granted anything.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // shell-style wildcard patterns of window labels
  std::vector<std::string> webviews;  // the same, of webview labels
  std::vector<std::string> permissions;
};

// One grant of a command to local pages of the matching windows or webviews.
struct AllowedCommandEntry {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;

  bool operator==(const AllowedCommandEntry&) const = default;
};

// Full command name to its entries, ordered by name.
using CommandAccessTable = std::map<std::string, std::vector<AllowedCommandEntry>, std::less<>>;

struct AccessControlTables {
  AclManifestTable manifests;
  CommandAccessTable allowed_commands;
  CommandAccessTable denied_commands;
};

// Resolves the capabilities' permissions against the manifests: "<facility>:<name>" names a
// permission or set of a manifest, a set stands for its members, and each command a reached
// permission allows or denies gets one entry under its full name. Fails on a permission that
// no manifest holds.
Result<AccessControlTables> resolve_access_control(AclManifestTable manifests,
                                                   std::span<const Capability> capabilities);

// "plugin:" + the facility without a leading "core:" + "|" + the command.
std::string full_command_name(std::string_view facility, std::string_view command);

struct CommandCaller {
  std::string_view window_label;
  std::string_view webview_label;
  bool local_page = true;
};

// Where a call that passed the check goes: to the application's own dispatcher, or to the
// built-in facility named by `plugin`.
struct CommandRoute {
  enum class Target { OwnCommand, Plugin };
  Target target = Target::OwnCommand;
  std::string plugin;
};

// Checks a page's call before its handler runs. The application's own commands (names without
// "plugin:") are open to local pages; a built-in command needs an allowing entry and no denying
// one that matches the caller. A refusal reads "Command <name> not allowed by ACL".
Result<CommandRoute> check_command_access(const AccessControlTables& tables,
                                          std::string_view command, const CommandCaller& caller);

// The rejection of an allowed built-in command whose facility is not registered.
std::string plugin_not_found_text(std::string_view plugin);

// The rejection of an own command the dispatcher does not know.
std::string command_not_found_text(std::string_view command);

}  // namespace velmora

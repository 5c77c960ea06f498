/*
 * Turns granted capabilities into tables of full command names and checks each page call against
 * them. resolve_access_control runs a fresh PermissionResolver per capability, which collects the
 * permissions its identifiers reach and expands default sets. Each command of a reached permission
 * then gets that capability's window and webview patterns as one entry in the allowed or denied
 * table. check_command_access reads only those tables: an own command needs just a local page, and
 * a built-in one needs an allowing entry and no denying one, so a deny always wins.
 */
#include "bundle/access_control.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <set>
#include <utility>

namespace velmora {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The permissions one capability reaches, each with the facility whose manifest holds it.
class PermissionResolver {
 public:
  explicit PermissionResolver(const AclManifestTable& manifests) : manifests_(manifests) {}

  // Splits at the last colon, so "core:window:allow-start-dragging" gives facility "core:window"
  // and name "allow-start-dragging", and "core:default" gives facility "core" and name "default".
  // An identifier without a colon takes `own_facility`; the top-level calls pass an empty one, so
  // there it fails.
  Status reach(std::string_view identifier, std::string_view own_facility) {
    const auto colon = identifier.rfind(':');
    const std::string facility(colon == std::string_view::npos ? own_facility
                                                               : identifier.substr(0, colon));
    const std::string name(colon == std::string_view::npos ? identifier
                                                           : identifier.substr(colon + 1));
    const auto manifest = manifests_.find(facility);
    if (facility.empty() || manifest == manifests_.end()) {
      return fail("permission " + std::string(identifier) + " names no known facility");
    }
    // The default set is tested before the permission map, so it shadows a permission of the same
    // name.
    if (name == manifest->second.default_set.identifier) {
      // A set reached twice (or through itself) adds nothing new.
      if (!expanded_sets_.insert(facility + ":" + name).second) {
        return {};
      }
      // Members resolve with this facility as their own, so bare member names stay in this
      // manifest. The set is marked before the loop, which is what ends a cycle. The first failing
      // member aborts the whole resolution.
      for (const std::string& member : manifest->second.default_set.permissions) {
        if (auto reached = reach(member, facility); !reached) {
          return reached;
        }
      }
      return {};
    }
    const auto permission = manifest->second.permissions.find(name);
    if (permission == manifest->second.permissions.end()) {
      return fail("permission " + std::string(identifier) + " is not in the manifest of " +
                  facility);
    }
    // Points into the manifest map. A permission reached both directly and through a set is stored
    // twice, and add_entry absorbs the repeat.
    reached_.emplace_back(facility, &permission->second);
    return {};
  }

  const std::vector<std::pair<std::string, const AclPermission*>>& reached() const {
    return reached_;
  }

 private:
  const AclManifestTable& manifests_;
  std::set<std::string> expanded_sets_;
  std::vector<std::pair<std::string, const AclPermission*>> reached_;
};

// operator[] starts an empty list for a new name. An entry equal to one already listed, as from a
// permission reached twice, is kept once.
void add_entry(CommandAccessTable& table, std::string name, const AllowedCommandEntry& entry) {
  auto& entries = table[std::move(name)];
  if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
    entries.push_back(entry);
  }
}

// fnmatch with no flags, so '*' and '?' also match '/'. "pop*" matches "popup", a plain label
// matches only itself, and an empty pattern list matches nothing.
bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view label) {
  const std::string text(label);
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
  });
}

// Matches when any entry has a window pattern fitting the window label or a webview pattern
// fitting the webview label.
bool has_matching_entry(const CommandAccessTable& table, std::string_view command,
                        const CommandCaller& caller) {
  // Every entry is for local pages.
  if (!caller.local_page) {
    return false;
  }
  const auto entries = table.find(command);
  if (entries == table.end()) {
    return false;
  }
  return std::any_of(entries->second.begin(), entries->second.end(),
                     [&](const AllowedCommandEntry& entry) {
                       return any_pattern_matches(entry.windows, caller.window_label) ||
                              any_pattern_matches(entry.webviews, caller.webview_label);
                     });
}

Failure refusal(std::string_view command) {
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

// "core:window" with "close" gives "plugin:window|close"; "autostart" with "enable" gives
// "plugin:autostart|enable".
std::string full_command_name(std::string_view facility, std::string_view command) {
  if (facility.starts_with("core:")) {
    facility.remove_prefix(5);
  }
  return std::string(kPluginPrefix) + std::string(facility) + "|" + std::string(command);
}

Result<AccessControlTables> resolve_access_control(AclManifestTable manifests,
                                                   std::span<const Capability> capabilities) {
  AccessControlTables tables;
  for (const Capability& capability : capabilities) {
    // One resolver per capability, so sets expanded for one capability are expanded again for the
    // next.
    PermissionResolver resolver(manifests);
    for (const std::string& permission : capability.permissions) {
      if (auto reached = resolver.reach(permission, {}); !reached) {
        return reached.error();
      }
    }
    const AllowedCommandEntry entry{capability.windows, capability.webviews};
    for (const auto& [facility, permission] : resolver.reached()) {
      for (const std::string& command : permission->allowed_commands) {
        add_entry(tables.allowed_commands, full_command_name(facility, command), entry);
      }
      for (const std::string& command : permission->denied_commands) {
        add_entry(tables.denied_commands, full_command_name(facility, command), entry);
      }
    }
  }
  // Moved only after the loop, once the reached permissions that point into it have been read.
  tables.manifests = std::move(manifests);
  return tables;
}

Result<CommandRoute> check_command_access(const AccessControlTables& tables,
                                          std::string_view command, const CommandCaller& caller) {
  if (!command.starts_with(kPluginPrefix)) {
    // The application's own commands serve its own pages; a page from anywhere else gets none.
    if (!caller.local_page) {
      return refusal(command);
    }
    return CommandRoute{CommandRoute::Target::OwnCommand, {}};
  }
  // A matching deny refuses the call even when an allow also matches. A non-local caller matches
  // neither table, so it is refused here.
  if (has_matching_entry(tables.denied_commands, command, caller) ||
      !has_matching_entry(tables.allowed_commands, command, caller)) {
    return refusal(command);
  }
  // "plugin:window|close" routes to plugin "window"; a name without '|' routes to everything after
  // the prefix.
  const auto facility = command.substr(kPluginPrefix.size());
  return CommandRoute{CommandRoute::Target::Plugin,
                      std::string(facility.substr(0, facility.find('|')))};
}

std::string plugin_not_found_text(std::string_view plugin) {
  return "plugin " + std::string(plugin) + " not found";
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace velmora

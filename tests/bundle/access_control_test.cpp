/*
 * Checks the command access-control tables resolved from the app's built-in permission manifests
 * and capabilities, and then the resolver itself on a small hand-made manifest set. The fixture
 * resolves the tables once per suite into a shared static pointer. Each test then asks
 * check_command_access whether a command may run for a caller, described by window label, webview
 * label and whether the page is local. Plugin commands are named "plugin:<facility>|<command>",
 * and names without that prefix are the app's own commands. The free tests at the end build their
 * own tables to show nested default sets, window and webview patterns, and denials overriding
 * allowances.
 */
#include "bundle/access_control.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bundle/bridge_permissions.hpp"

namespace velmora {
namespace {

// The commands the pages' capability must allow, and no other.
const std::set<std::string> kExpectedAllowed = [] {
  // Facilities are written here without any "core:" prefix because full_command_name drops it, so
  // each pair expands below to names such as "plugin:window|title". The set must match the
  // resolved allowed list exactly, and the first test pins its size at 119.
  const std::vector<std::pair<std::string, std::vector<std::string>>> by_facility = {
      {"app",
       {"bundle_type", "identifier", "name", "nexor_version", "register_listener",
        "remove_listener", "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "remove_listener",
        "request_permission", "show"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory", "resolve_external_bin"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_templated", "set_icon_with_as_template", "set_menu", "set_native_icon",
        "set_show_menu_on_left_click", "set_show_menu_on_right_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible", "show_menu"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "theme",
        "title"}},
  };
  std::set<std::string> names;
  for (const auto& [facility, commands] : by_facility) {
    for (const std::string& command : commands) {
      names.insert("plugin:" + facility + "|" + command);
    }
  }
  return names;
}();

// Labels of the windows the app's pages run in; every allowed command is expected to list exactly
// these three.
const std::vector<std::string> kPageWindows = {"popup", "float", "guide"};

class AppAccessControlTest : public ::testing::Test {
 protected:
  // Resolving once per suite lets every test share one set of tables. The pointer is static
  // because gtest calls this hook without a fixture instance.
  static void SetUpTestSuite() {
    auto resolved = resolve_access_control(builtin_acl_manifests(), app_capabilities());
    ASSERT_TRUE(resolved.ok()) << resolved.error().text;
    tables_ = new AccessControlTables(std::move(*resolved));
  }
  static void TearDownTestSuite() {
    delete tables_;
    tables_ = nullptr;
  }

  // The same label is passed as both window and webview label, like a page whose webview carries
  // its window's label. local defaults to true, so most tests model a page served from the bundled
  // assets.
  static Result<CommandRoute> check(std::string_view command, std::string_view window,
                                    bool local = true) {
    return check_command_access(*tables_, command, CommandCaller{window, window, local});
  }

  static AccessControlTables* tables_;
};

AccessControlTables* AppAccessControlTest::tables_ = nullptr;

TEST_F(AppAccessControlTest, AllowsExactlyTheCommandsOfTheGrantedPermissions) {
  std::set<std::string> allowed;
  // Each allowed command must have exactly one entry, scoped to the three page windows and to no
  // webviews.
  for (const auto& [name, entries] : tables_->allowed_commands) {
    allowed.insert(name);
    ASSERT_EQ(entries.size(), 1u) << name;
    // The resolved entry holds the windows in alphabetical order, not in kPageWindows order, so
    // the expectation is written sorted.
    EXPECT_EQ(entries[0].windows, (std::vector<std::string>{"float", "guide", "popup"})) << name;
    EXPECT_TRUE(entries[0].webviews.empty()) << name;
  }
  EXPECT_EQ(kExpectedAllowed.size(), 119u);
  EXPECT_EQ(allowed, kExpectedAllowed);
  // No granted permission carries a denial, so nothing can override the allowances.
  EXPECT_TRUE(tables_->denied_commands.empty());
}

TEST_F(AppAccessControlTest, KeepsAllFifteenManifestsWithTwoPermissionsPerCommand) {
  EXPECT_EQ(tables_->manifests.size(), 15u);
  std::size_t permissions = 0;
  // Each permission holds exactly one command, either allowed or denied, so the 408 permissions
  // across 15 manifests are 408 single-command rules. A permission's identifier must also equal
  // its map key.
  for (const auto& [facility, manifest] : tables_->manifests) {
    EXPECT_EQ(manifest.default_set.identifier, "default") << facility;
    permissions += manifest.permissions.size();
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.identifier);
      EXPECT_EQ(permission.allowed_commands.size() + permission.denied_commands.size(), 1u) << id;
    }
  }
  EXPECT_EQ(permissions, 408u);
  // The core manifest holds no permissions of its own, and the global-shortcut default set grants
  // nothing, which is why that facility's commands appear among the refused ones below.
  EXPECT_TRUE(tables_->manifests.at("core").permissions.empty());
  EXPECT_TRUE(tables_->manifests.at("global-shortcut").default_set.permissions.empty());
  // An allow permission and a deny permission name the same command, so either can be granted
  // without the other.
  const AclPermission& drag =
      tables_->manifests.at("core:menu").permissions.at("allow-set-as-app-menu");
  EXPECT_EQ(drag.allowed_commands, (std::vector<std::string>{"set_as_app_menu"}));
  EXPECT_EQ(
      tables_->manifests.at("core:menu").permissions.at("deny-set-as-app-menu").denied_commands,
      (std::vector<std::string>{"set_as_app_menu"}));
}

// Besides passing the ACL, a plugin command routes to the plugin target, and the route's plugin
// field is the facility part between "plugin:" and "|".
TEST_F(AppAccessControlTest, LetsEveryPageWindowCallWhatThePagesUse) {
  for (const std::string& window : kPageWindows) {
    for (const std::string command :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging",
          "plugin:window|internal_toggle_maximize", "plugin:updater|check",
          "plugin:notification|notify"}) {
      const auto route = check(command, window);
      ASSERT_TRUE(route.ok()) << command << " from " << window << ": " << route.error().text;
      EXPECT_EQ(route->target, CommandRoute::Target::Plugin);
    }
  }
  EXPECT_EQ(check("plugin:event|listen", "popup")->plugin, "event");
  EXPECT_EQ(check("plugin:notification|notify", "float")->plugin, "notification");
}

TEST_F(AppAccessControlTest, RefusesCommandsNoGrantedPermissionReaches) {
  // These cover commands of allowed facilities that no grant names, an unknown command, names cut
  // off before or at the "|" separator, and a default-set identifier used as a command.
  std::vector<std::string> refused = {"plugin:window|close",
                                      "plugin:window|set_size",
                                      "plugin:webview|create_webview_window",
                                      "plugin:app|exit",
                                      "plugin:window|no_such_command",
                                      "plugin:window",
                                      "plugin:",
                                      "plugin:core|default"};
  // No permission of these three facilities is granted to the app, so each of their commands must
  // be refused. The names are built the same way the resolver builds them.
  for (const char* facility : {"autostart", "global-shortcut", "positioner"}) {
    for (const auto& [id, permission] : tables_->manifests.at(facility).permissions) {
      for (const std::string& command : permission.allowed_commands) {
        refused.push_back(full_command_name(facility, command));
      }
    }
  }
  // Eight literal names plus the allowed commands of the three facilities' permissions; the count
  // guards against a manifest change quietly shrinking the list.
  EXPECT_EQ(refused.size(), 8u + 3 + 5 + 3);
  for (const std::string& window : kPageWindows) {
    for (const std::string& command : refused) {
      const auto route = check(command, window);
      ASSERT_FALSE(route.ok()) << command << " from " << window;
      // Unknown and malformed names get the same ACL refusal text as known but ungranted ones, not
      // a not-found message.
      EXPECT_EQ(route.error().text, "Command " + command + " not allowed by ACL");
    }
  }
  EXPECT_EQ(check("plugin:window|close", "popup").error().text,
            "Command plugin:window|close not allowed by ACL");
}

TEST_F(AppAccessControlTest, OpensOwnCommandsToLocalPagesOfAnyWindow) {
  // Own commands need no grant: each label tried passes, including one no capability names and the
  // empty label, as long as the page is local.
  for (const std::string window : {"popup", "float", "guide", "other", ""}) {
    const auto route = check("get_state", window);
    ASSERT_TRUE(route.ok()) << window;
    EXPECT_EQ(route->target, CommandRoute::Target::OwnCommand);
  }
}

TEST_F(AppAccessControlTest, RefusesBuiltInCommandsToOtherWindowLabels) {
  // Window labels match exactly: a label differing in case, a longer label sharing the prefix, the
  // empty label and a literal "*" all fail.
  for (const std::string window : {"main", "Popup", "popup2", "", "*"}) {
    EXPECT_FALSE(check("plugin:event|listen", window).ok()) << window;
  }
}

TEST_F(AppAccessControlTest, RefusesEveryCommandToARemotePage) {
  // A remote page is refused with the ACL text, even for an own command that local pages reach
  // from any window.
  EXPECT_EQ(check("plugin:event|listen", "popup", false).error().text,
            "Command plugin:event|listen not allowed by ACL");
  EXPECT_EQ(check("get_state", "popup", false).error().text,
            "Command get_state not allowed by ACL");
}

TEST(AccessControlTexts, NameWhatIsMissing) {
  EXPECT_EQ(plugin_not_found_text("updater"), "plugin updater not found");
  EXPECT_EQ(command_not_found_text("do_it"), "Command do_it not found");
}

TEST(FullCommandName, DropsTheCorePrefixOnly) {
  // Only a leading "core:" is removed; other facilities, including hyphenated ones, keep their
  // whole name after "plugin:".
  EXPECT_EQ(full_command_name("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(full_command_name("notification", "notify"), "plugin:notification|notify");
  EXPECT_EQ(full_command_name("global-shortcut", "register"), "plugin:global-shortcut|register");
}

// A small manifest set where grants and denials can be mixed.
AclManifestTable sample_manifests() {
  AclManifestTable manifests;
  AclManifest shell;
  // shell's default set pulls in other:default, whose default set pulls shell:default back, so
  // resolution must expand each set only once. The empty facility has a permission, but its
  // default set grants nothing.
  shell.default_set = {"default", "", {"allow-open", "other:default"}};
  shell.permissions["allow-open"] = {"allow-open", {"open"}, {}};
  shell.permissions["deny-open"] = {"deny-open", {}, {"open"}};
  shell.permissions["allow-execute"] = {"allow-execute", {"execute"}, {}};
  manifests["shell"] = shell;
  AclManifest other;
  other.default_set = {"default", "", {"allow-ping", "shell:default"}};  // a cycle
  other.permissions["allow-ping"] = {"allow-ping", {"ping"}, {}};
  manifests["other"] = other;
  AclManifest empty;
  empty.default_set = {"default", "", {}};
  empty.permissions["allow-run"] = {"allow-run", {"run"}, {}};
  manifests["empty"] = empty;
  return manifests;
}

TEST(ResolveAccessControl, ExpandsNestedSetsOnceAndMatchesWindowPatterns) {
  // Worked through: "one" on "main-*" expands shell:default to allow-open and other:default to
  // allow-ping, while empty:default adds nothing. "two" on "side" grants execute and open. That
  // gives three command keys, and shell|open holds two entries, one per capability.
  const std::vector<Capability> capabilities = {
      {"one", {"main-*"}, {}, {"shell:default", "empty:default"}},
      {"two", {"side"}, {}, {"shell:allow-execute", "shell:allow-open"}}};
  auto tables = resolve_access_control(sample_manifests(), capabilities);
  ASSERT_TRUE(tables.ok()) << tables.error().text;

  EXPECT_EQ(tables->allowed_commands.size(), 3u);
  EXPECT_EQ(tables->allowed_commands.at("plugin:shell|open").size(), 2u);
  EXPECT_EQ(tables->allowed_commands.at("plugin:other|ping").size(), 1u);
  EXPECT_EQ(tables->allowed_commands.count("plugin:empty|run"), 0u);

  const auto from = [&](std::string_view command, std::string_view window) {
    // The webview label is empty here, so only the window patterns can match.
    return check_command_access(*tables, command, CommandCaller{window, "", true}).ok();
  };
  EXPECT_TRUE(from("plugin:shell|open", "main-1"));
  EXPECT_TRUE(from("plugin:shell|open", "side"));
  EXPECT_TRUE(from("plugin:other|ping", "main-2"));
  EXPECT_FALSE(from("plugin:other|ping", "side"));
  EXPECT_TRUE(from("plugin:shell|execute", "side"));
  // "main-1" matches "main-*", but that capability never reaches execute, which only "two" grants,
  // and only to "side".
  EXPECT_FALSE(from("plugin:shell|execute", "main-1"));
}

TEST(ResolveAccessControl, LetsADenialWinOverAnAllowance) {
  // "*" grants open to every window, including one labelled "open". The "locked" window also gets
  // deny-open, and that denial wins over the wildcard allowance.
  const std::vector<Capability> capabilities = {{"all", {"*"}, {}, {"shell:default"}},
                                                {"deny", {"locked"}, {}, {"shell:deny-open"}}};
  auto tables = resolve_access_control(sample_manifests(), capabilities);
  ASSERT_TRUE(tables.ok()) << tables.error().text;
  EXPECT_TRUE(check_command_access(*tables, "plugin:shell|open", {"open", "", true}).ok());
  EXPECT_EQ(check_command_access(*tables, "plugin:shell|open", {"locked", "", true}).error().text,
            "Command plugin:shell|open not allowed by ACL");
}

TEST(ResolveAccessControl, MatchesWebviewPatternsToo) {
  // There are no window patterns, so only the webview label can match. "?" stands for exactly one
  // character, so "view-1" matches and "view-12" does not.
  const std::vector<Capability> capabilities = {{"views", {}, {"view-?"}, {"shell:allow-open"}}};
  auto tables = resolve_access_control(sample_manifests(), capabilities);
  ASSERT_TRUE(tables.ok());
  EXPECT_TRUE(check_command_access(*tables, "plugin:shell|open", {"any", "view-1", true}).ok());
  EXPECT_FALSE(check_command_access(*tables, "plugin:shell|open", {"any", "view-12", true}).ok());
}

TEST(ResolveAccessControl, FailsOnPermissionsNoManifestHolds) {
  // Each reference fails to resolve: an unknown permission in a known manifest, an unknown
  // manifest, a bare identifier with no facility, a facility with no identifier, and an empty
  // facility before the colon.
  for (const std::string permission :
       {"shell:allow-nothing", "nowhere:default", "default", "shell", ":allow-open"}) {
    const std::vector<Capability> capabilities = {{"bad", {"*"}, {}, {permission}}};
    EXPECT_FALSE(resolve_access_control(sample_manifests(), capabilities).ok()) << permission;
  }
}

}  // namespace
}  // namespace velmora

/*
 * Declares the built-in facilities' commands and the capability the application grants.
 * builtin_acl_manifests turns each declaration into a manifest with an allow- and a deny-
 * permission per command, plus a set named "default". app_capabilities names which of these reach
 * the application's windows; resolve_access_control resolves both. Permission names use hyphens
 * where commands use underscores, so "start_dragging" is allowed by "allow-start-dragging".
 */
#include "bundle/bridge_permissions.hpp"

#include <algorithm>
#include <span>
#include <string_view>

namespace velmora {
namespace {

using Names = std::span<const std::string_view>;

// One facility's commands: those whose allow- permission its default set lists, in the set's
// order, then the rest; and any whole sets of other facilities that the default set lists.
struct FacilityDeclaration {
  // The manifest key; a "core:" prefix is dropped again in full command names.
  std::string_view name;
  // Commands whose allow- permission joins the default set, in this order.
  Names default_commands;
  // Commands that get allow- and deny- permissions but are reached only when named one by one.
  Names other_commands;
  // Set identifiers with their facility, appended to the default set after the commands'
  // permissions.
  Names default_member_sets = {};
};

// All three join autostart:default, but no capability here names that set.
constexpr std::string_view kAutostart[] = {"enable", "disable", "is_enabled"};

// The members of "core:default". Each splits at its last colon, so "core:path:default" is set
// "default" of facility "core:path".
constexpr std::string_view kCoreSets[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// Only these app commands come with core:app:default; those in kAppOther, such as exit, need their
// own allow- permission.
constexpr std::string_view kAppDefault[] = {"version",         "name",
                                            "nexor_version",   "identifier",
                                            "bundle_type",     "register_listener",
                                            "remove_listener", "supports_multiple_windows"};
constexpr std::string_view kAppOther[] = {"app_hide",
                                          "app_show",
                                          "default_window_icon",
                                          "exit",
                                          "fetch_data_store_identifiers",
                                          "fetch_profile_identifiers",
                                          "remove_data_store",
                                          "remove_profile",
                                          "set_app_theme",
                                          "set_dock_visibility"};

// Event, image, menu, path, resources and tray declare only default commands, so "core:default"
// allows every one of them.
constexpr std::string_view kEvent[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImage[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenu[] = {"new",
                                      "append",
                                      "prepend",
                                      "insert",
                                      "remove",
                                      "remove_at",
                                      "items",
                                      "get",
                                      "popup",
                                      "create_default",
                                      "set_as_app_menu",
                                      "set_as_window_menu",
                                      "text",
                                      "set_text",
                                      "is_enabled",
                                      "set_enabled",
                                      "set_accelerator",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_as_help_menu_for_nsapp",
                                      "is_checked",
                                      "set_checked",
                                      "set_icon"};

constexpr std::string_view kPath[] = {"resolve_directory",
                                      "resolve_external_bin",
                                      "resolve",
                                      "normalize",
                                      "join",
                                      "dirname",
                                      "extname",
                                      "basename",
                                      "is_absolute"};

constexpr std::string_view kResources[] = {"close"};

constexpr std::string_view kTray[] = {"new",
                                      "get_by_id",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_menu",
                                      "set_tooltip",
                                      "set_title",
                                      "set_visible",
                                      "set_temp_dir_path",
                                      "set_icon_templated",
                                      "set_native_icon",
                                      "set_show_menu_on_left_click",
                                      "set_show_menu_on_right_click",
                                      "show_menu",
                                      "set_icon_as_template",
                                      "set_icon_with_as_template"};

constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "webview_position",
                                                "webview_size", "internal_toggle_devtools"};
constexpr std::string_view kWebviewOther[] = {"clear_all_browsing_data",
                                              "create_webview",
                                              "create_webview_window",
                                              "print",
                                              "reparent",
                                              "set_webview_auto_resize",
                                              "set_webview_background_color",
                                              "set_webview_focus",
                                              "set_webview_position",
                                              "set_webview_size",
                                              "set_webview_zoom",
                                              "webview_close",
                                              "webview_hide",
                                              "webview_show"};

// Only these window commands are in core:window:default; each one in kWindowOther must be allowed
// by name, as app_capabilities does for start_dragging.
constexpr std::string_view kWindowDefault[] = {"get_all_windows",    "scale_factor",
                                               "inner_position",     "outer_position",
                                               "inner_size",         "outer_size",
                                               "is_fullscreen",      "is_minimized",
                                               "is_maximized",       "is_focused",
                                               "is_decorated",       "is_resizable",
                                               "is_maximizable",     "is_minimizable",
                                               "is_closable",        "is_visible",
                                               "is_enabled",         "title",
                                               "current_monitor",    "primary_monitor",
                                               "monitor_from_point", "available_monitors",
                                               "cursor_position",    "theme",
                                               "is_always_on_top",   "activity_name",
                                               "scene_identifier",   "internal_toggle_maximize"};
constexpr std::string_view kWindowOther[] = {"center",
                                             "close",
                                             "create",
                                             "destroy",
                                             "hide",
                                             "maximize",
                                             "minimize",
                                             "request_user_attention",
                                             "set_always_on_bottom",
                                             "set_always_on_top",
                                             "set_background_color",
                                             "set_badge_count",
                                             "set_badge_label",
                                             "set_closable",
                                             "set_content_protected",
                                             "set_cursor_grab",
                                             "set_cursor_icon",
                                             "set_cursor_position",
                                             "set_cursor_visible",
                                             "set_decorations",
                                             "set_effects",
                                             "set_enabled",
                                             "set_focus",
                                             "set_focusable",
                                             "set_fullscreen",
                                             "set_fullscreen_on_monitor",
                                             "set_icon",
                                             "set_ignore_cursor_events",
                                             "set_max_size",
                                             "set_maximizable",
                                             "set_min_size",
                                             "set_minimizable",
                                             "set_overlay_icon",
                                             "set_position",
                                             "set_progress_bar",
                                             "set_resizable",
                                             "set_shadow",
                                             "set_simple_fullscreen",
                                             "set_size",
                                             "set_size_constraints",
                                             "set_skip_taskbar",
                                             "set_theme",
                                             "set_title",
                                             "set_title_bar_style",
                                             "set_visible_on_all_workspaces",
                                             "show",
                                             "start_dragging",
                                             "start_resize_dragging",
                                             "toggle_maximize",
                                             "unmaximize",
                                             "unminimize"};

// Declared only as other commands, so global-shortcut:default lists nothing and each command needs
// its allow- permission named.
constexpr std::string_view kGlobalShortcut[] = {"is_registered", "register", "register_all",
                                                "unregister", "unregister_all"};

// All seventeen are default commands, so notification:default, granted below, allows every one.
constexpr std::string_view kNotification[] = {"is_permission_granted",
                                              "request_permission",
                                              "notify",
                                              "register_action_types",
                                              "register_listener",
                                              "remove_listener",
                                              "cancel",
                                              "get_pending",
                                              "remove_active",
                                              "get_active",
                                              "check_permissions",
                                              "show",
                                              "batch",
                                              "list_channels",
                                              "delete_channel",
                                              "create_channel",
                                              "permission_state"};

constexpr std::string_view kPositioner[] = {"move_window", "move_window_constrained",
                                            "set_tray_icon_state"};

constexpr std::string_view kUpdater[] = {"check", "download", "install", "download_and_install"};

// "core" has no commands of its own, only the nine core sets. The names are distinct; emplace
// would keep only the first manifest of a repeated name.
constexpr FacilityDeclaration kFacilities[] = {
    {"autostart", kAutostart, {}},
    {"core", {}, {}, kCoreSets},
    {"core:app", kAppDefault, kAppOther},
    {"core:event", kEvent, {}},
    {"core:image", kImage, {}},
    {"core:menu", kMenu, {}},
    {"core:path", kPath, {}},
    {"core:resources", kResources, {}},
    {"core:tray", kTray, {}},
    {"core:webview", kWebviewDefault, kWebviewOther},
    {"core:window", kWindowDefault, kWindowOther},
    {"global-shortcut", {}, kGlobalShortcut},
    {"notification", kNotification, {}},
    {"positioner", kPositioner, {}},
    {"updater", kUpdater, {}},
};

// "set_tray_icon_state" becomes "set-tray-icon-state"; only permission names change, and the
// command keeps its underscores.
std::string permission_suffix(std::string_view command) {
  std::string suffix(command);
  std::replace(suffix.begin(), suffix.end(), '_', '-');
  return suffix;
}

// operator[] replaces an earlier permission of the same name, so a command listed twice keeps one
// pair. No default set ever lists the deny- permission.
void add_command_permissions(AclManifest& manifest, std::string_view command) {
  const std::string suffix = permission_suffix(command);
  const std::string allow = "allow-" + suffix;
  const std::string deny = "deny-" + suffix;
  manifest.permissions[allow] = AclPermission{allow, {std::string(command)}, {}};
  manifest.permissions[deny] = AclPermission{deny, {}, {std::string(command)}};
}

// The set is named "default", the name the resolver compares against. Its command entries carry no
// facility and resolve within this manifest, while member sets keep their own facility part.
AclManifest build_manifest(const FacilityDeclaration& facility) {
  AclManifest manifest;
  manifest.default_set.identifier = "default";
  for (const std::string_view command : facility.default_commands) {
    add_command_permissions(manifest, command);
    manifest.default_set.permissions.push_back("allow-" + permission_suffix(command));
  }
  for (const std::string_view set : facility.default_member_sets) {
    manifest.default_set.permissions.emplace_back(set);
  }
  for (const std::string_view command : facility.other_commands) {
    add_command_permissions(manifest, command);
  }
  return manifest;
}

}  // namespace

// Builds every manifest anew on each call, keyed and ordered by facility name.
AclManifestTable builtin_acl_manifests() {
  AclManifestTable manifests;
  for (const FacilityDeclaration& facility : kFacilities) {
    manifests.emplace(facility.name, build_manifest(facility));
  }
  return manifests;
}

// One capability for windows labelled exactly "float", "guide" or "popup"; it has no webview
// patterns, so only window labels can match. "core:default" reaches every core default set, and of
// core:window's other commands only start_dragging is added. Notification and updater get all
// their declared commands through their default sets; autostart, global-shortcut and positioner
// get nothing. Since no deny- permission is named, resolving this capability leaves the denied
// table empty.
std::vector<Capability> app_capabilities() {
  return {Capability{
      "app-pages",
      {"float", "guide", "popup"},
      {},
      {"core:default", "core:window:allow-start-dragging", "notification:default",
       "updater:default"},
  }};
}

}  // namespace velmora

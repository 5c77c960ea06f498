#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

enum class WindowTheme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };

// A window the framework creates when the application is set up. The defaults are the
// framework's own; a declaration changes only what it names.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";    // a page of the embedded web files
  std::optional<std::string> title;  // none: the framework's own title
  double width = 800;                // logical points
  double height = 600;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;

  bool create = true;
  bool focus = true;
  bool focusable = true;
  bool shadow = true;
  bool transparent = false;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  std::optional<WindowTheme> theme;  // none: the desktop's appearance
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  bool drag_drop_enabled = true;
  std::optional<std::string> background_color;
  bool incognito = false;

  bool operator==(const WindowConfig&) const = default;
};

struct SecurityConfig {
  // The policy every page is served under, in every build.
  std::string content_security_policy;
  bool freeze_prototype = false;
  // When on, a page's policy gets the hash sources of its scripts added to script-src.
  bool add_script_hashes = true;
  // A protocol that would serve arbitrary local files to the pages.
  bool asset_protocol = false;
};

struct UpdaterConfig {
  // The release manifest: a static HTTPS file, the same for every version and platform.
  std::vector<std::string> endpoints;
  // The Base64 text of the minisign public-key file the downloads must be signed with.
  std::string pubkey;
};

struct BundleConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;

  std::vector<WindowConfig> windows;
  SecurityConfig security;

  // The floating widget's web view has a transparent background.
  bool transparent_webviews = false;
  // Every page gets the global bridge object and the global bridge scripts.
  bool global_bridge = false;

  // Icon files that packaging installs, relative to the configuration folder.
  std::vector<std::string> bundle_icons;

  UpdaterConfig updater;
};

}  // namespace velmora

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velmora {
struct Bundle;
}

namespace velmora::gtk {

// One file of an icon theme folder: its path under the folder ("hicolor/48x48/apps/x.png") and
// its bytes.
struct ThemeFile {
  std::string path;
  std::string_view bytes;
};

// Writes `files` under `<base>/<folder>/icons` and gives that folder. Each folder from `<folder>`
// down is made this user's alone (0700), and one that belongs to someone else, or a link in the
// place of a folder or a file, stops the write: nothing is written through it. A file is
// replaced as a whole (a temporary file renamed over it), and one that holds the bytes already
// stays as it is.
Result<std::filesystem::path> write_icon_theme(const std::filesystem::path& base,
                                               std::string_view folder,
                                               const std::vector<ThemeFile>& files);

// Where the program keeps files for this session: $XDG_RUNTIME_DIR when it is a folder of this
// user's that nobody else may enter, else the cache folder ($XDG_CACHE_HOME, or ~/.cache).
std::optional<std::filesystem::path> private_base_folder();

// The application's own icons in the hicolor layout, with the theme's index: the application
// icon in each size and the tray item's symbolic icon, so that a panel (through the tray item's
// IconThemePath) or a notification server finds them by name or path wherever the program runs
// from. Gives the `icons` folder to hand them.
Result<std::filesystem::path> write_program_icons(const Bundle& bundle);

// The file of the application icon in that folder that notifications show.
std::filesystem::path notification_icon_file(const std::filesystem::path& icons);

}  // namespace velmora::gtk

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services.hpp"

namespace velmora::gtk {

// One argument of a desktop entry's Exec key: quoted, with the characters the desktop-entry
// specification reserves inside quotes escaped, "%" doubled, and then escaped once more as a
// string value of the file.
std::string desktop_exec_argument(std::string_view argument);

// The folder autostart entries live in: $XDG_CONFIG_HOME/autostart when that is an absolute
// path, otherwise ~/.config/autostart; none without a home directory.
std::optional<std::filesystem::path> autostart_folder();

// Launch at login as an XDG autostart entry, `<identifier>.desktop` in the autostart folder,
// that starts `executable`. It is on while the file exists and does not say Hidden=true.
class XdgAutostart final : public LaunchAtLogin {
 public:
  XdgAutostart(std::string identifier, std::string display_name, std::string icon_name,
               std::filesystem::path executable);

  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

  // The entry's path, or the reason there is none.
  Result<std::filesystem::path> entry_path() const;
  // The text enable() writes.
  std::string entry_text() const;

 private:
  std::string identifier_;
  std::string display_name_;
  std::string icon_name_;
  std::filesystem::path executable_;
};

}  // namespace velmora::gtk

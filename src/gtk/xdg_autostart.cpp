/*
 * Writes, removes and reads an XDG autostart desktop entry that starts a program at login.
 * enable() builds the entry text from the identifier, display name, icon name and executable,
 * escaping each value, and writes it into the autostart folder. disable() deletes that file.
 * is_enabled() checks that the file exists and parses it with GLib's key-file reader to look at
 * Hidden. All three find the file through entry_path(), so none works when there is neither an
 * absolute XDG_CONFIG_HOME nor a home directory.
 */
#include "gtk/xdg_autostart.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/files.hpp"
#include "base/home.hpp"
#include "gtk/gobject_ptr.hpp"

namespace velmora::gtk {

namespace {

// The escapes of a string value in a desktop entry.
std::string escape_string_value(std::string_view text) {
  // Only the backslash and the newline, tab and carriage return are escaped; every other byte,
  // non-ASCII UTF-8 included, is copied as it is. For example, a tab inside a name becomes a
  // backslash followed by t.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  // Quoting comes first and the string-value escape second, so a backslash is doubled twice. The
  // path a\b becomes "a\\b" after quoting and then holds four backslashes in the file; a reader
  // undoes the two escapes in reverse order. A % is doubled, so 100% becomes 100%%.
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return escape_string_value(quoted);
}

std::optional<std::filesystem::path> autostart_folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::filesystem::path(config) / "autostart";
  }
  // Without a home directory the caller gets nullopt, and entry_path() turns that into a failure.
  const auto home = home_dir();
  if (!home) {
    return std::nullopt;
  }
  return *home / ".config" / "autostart";
}

XdgAutostart::XdgAutostart(std::string identifier, std::string display_name, std::string icon_name,
                           std::filesystem::path executable)
    : identifier_(std::move(identifier)),
      display_name_(std::move(display_name)),
      icon_name_(std::move(icon_name)),
      executable_(std::move(executable)) {}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
  const auto folder = autostart_folder();
  if (!folder) {
    return fail("no home directory for the autostart entry");
  }
  // The identifier is used as the file name without any escaping, so notes gives notes.desktop.
  return *folder / (identifier_ + ".desktop");
}

std::string XdgAutostart::entry_text() const {
  // Exec holds only the quoted executable, with no further arguments or field codes.
  // X-GNOME-Autostart-enabled is always written as true, so is_enabled() looks at Hidden alone.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         escape_string_value(display_name_) +
         "\n"
         "Exec=" +
         desktop_exec_argument(executable_.string()) +
         "\n"
         "Icon=" +
         escape_string_value(icon_name_) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status XdgAutostart::enable() {
  // An empty path would give an Exec of just two quotes, so enable() fails before it touches any
  // file.
  if (executable_.empty()) {
    return fail("the running program's path is not known");
  }
  auto path = entry_path();
  if (!path) {
    return path.error();
  }
  std::error_code error;
  // When the folder already exists this sets no error, so repeated enable() calls simply write the
  // entry again.
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) {
    return fail(path->parent_path().string() + ": " + error.message());
  }
  return replace_file(*path, entry_text(), 0644);
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) {
    return path.error();
  }
  std::error_code error;
  // With an error_code, remove() reports no error for a file that is absent, so disabling an entry
  // that does not exist succeeds.
  std::filesystem::remove(*path, error);
  if (error) {
    return fail(path->string() + ": " + error.message());
  }
  return {};
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) {
    return path.error();
  }
  std::error_code error;
  // The error_code is set when the path cannot be examined, for example under a folder that cannot
  // be read; this is reported apart from a plain absence.
  if (!std::filesystem::exists(*path, error)) {
    if (error) {
      return fail(path->string() + ": " + error.message());
    }
    return false;
  }
  GKeyFilePtr file(g_key_file_new());
  GError* raw_error = nullptr;
  // A file that exists but does not parse as a key file is an error, not a disabled entry.
  if (!g_key_file_load_from_file(file.get(), path->c_str(), G_KEY_FILE_NONE, &raw_error)) {
    GErrorPtr owned(raw_error);
    return fail(path->string() + ": " + owned->message);
  }
  GError* hidden_error = nullptr;
  const gboolean hidden =
      g_key_file_get_boolean(file.get(), "Desktop Entry", "Hidden", &hidden_error);
  if (hidden_error != nullptr) {
    // No Hidden key, or one that is not a boolean: the entry is not hidden.
    g_error_free(hidden_error);
    return true;
  }
  // Hidden=true turns the entry off; Hidden=false counts as on.
  return hidden == FALSE;
}

}  // namespace velmora::gtk

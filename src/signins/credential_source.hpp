#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A credential source string names where a command-line sign-in is read from: "keychain:" and a
// keychain service name, or "file:" and a file path. Prefixes match exactly; the rest is used
// as it is.
inline constexpr std::string_view kKeychainSourcePrefix = "keychain:";
inline constexpr std::string_view kFileSourcePrefix = "file:";

// The service name of a "keychain:" source, or none.
std::optional<std::string_view> keychain_service_of(std::string_view source);

// The path of a "file:" source, or none.
std::optional<std::filesystem::path> file_path_of(std::string_view source);

// "keychain:" and the service name.
std::string keychain_source(std::string_view service);

// "file:" and the path's text, bytes that are not UTF-8 shown as U+FFFD.
std::string file_source(const std::filesystem::path& path);

// Where a command-line tool keeps its sign-in file, in this order: the folder named by
// `folder_variable` (when set and valid Unicode; empty gives the bare file name) joined with
// `file_name`, then `home_folder` under the home directory (when known) joined with `file_name`.
std::vector<std::filesystem::path> signin_file_candidates(const char* folder_variable,
                                                          std::string_view home_folder,
                                                          std::string_view file_name);

// True when the path names a regular file, symbolic links followed.
bool is_regular_file_path(const std::filesystem::path& path);

// The whole file as text, or none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace velmora

#include "signins/credential_source.hpp"

#include <cstdlib>
#include <system_error>

#include "base/files.hpp"
#include "base/home.hpp"
#include "base/text.hpp"

namespace velmora {

std::optional<std::string_view> keychain_service_of(std::string_view source) {
  if (!source.starts_with(kKeychainSourcePrefix)) {
    return std::nullopt;
  }
  return source.substr(kKeychainSourcePrefix.size());
}

std::optional<std::filesystem::path> file_path_of(std::string_view source) {
  if (!source.starts_with(kFileSourcePrefix)) {
    return std::nullopt;
  }
  return std::filesystem::path(std::string(source.substr(kFileSourcePrefix.size())));
}

std::string keychain_source(std::string_view service) {
  return std::string(kKeychainSourcePrefix) + std::string(service);
}

std::string file_source(const std::filesystem::path& path) {
  return std::string(kFileSourcePrefix) + utf8_lossy(path.native());
}

std::vector<std::filesystem::path> signin_file_candidates(const char* folder_variable,
                                                          std::string_view home_folder,
                                                          std::string_view file_name) {
  std::vector<std::filesystem::path> paths;
  if (const char* folder = std::getenv(folder_variable);
      folder != nullptr && is_valid_utf8(folder)) {
    paths.push_back(std::filesystem::path(folder) / file_name);
  }
  if (const auto home = home_dir()) {
    paths.push_back(*home / home_folder / file_name);
  }
  return paths;
}

bool is_regular_file_path(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  // Only regular files: reading a pipe or a device could block for ever.
  if (!is_regular_file_path(path)) {
    return std::nullopt;
  }
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace velmora

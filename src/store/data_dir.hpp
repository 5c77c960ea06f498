#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

// The folder the data directory and the legacy folder live in: "Library/Application Support"
// under the home directory, or the temporary directory when there is no home directory.
std::filesystem::path data_base_folder(const std::optional<std::filesystem::path>& home);

// The data directory, looked up afresh on every call: created when missing, and filled from the
// legacy folder while it has no accounts.json. Always gives the path; failures are ignored and
// show up in the read or write that follows.
std::filesystem::path data_dir();

std::filesystem::path accounts_path();
std::filesystem::path settings_path();
std::filesystem::path history_path();

}  // namespace velmora

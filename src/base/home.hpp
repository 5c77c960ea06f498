#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

// The user's home directory: `HOME` when set and not empty, otherwise the user database's entry
// for the current user when it is not empty; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

}  // namespace velmora

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora {

// The whole content of a file, or none when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Replaces the file's content as one step: the bytes go to a temporary file in the same folder,
// are flushed to disk and renamed over the target, so a crash or a full disk never leaves half a
// file. A new file gets `mode` before the process's file-creation mask, as open(2) would; an
// existing one keeps its permission bits.
Status replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// Keeps a copy of a file that could not be read (`<name>.unreadable-<unix seconds>`) so that
// the next write does not destroy what it held. Does nothing when the file is missing.
void keep_unreadable(const std::filesystem::path& path);

}  // namespace velmora

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora {

// Data and credential files are far smaller; a larger one is treated as unreadable.
inline constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

// The whole content of a regular file (a symlink is followed), or none when it is missing, is not
// a regular file, cannot be read or holds more than `max_bytes` (found without reading it whole).
// Never waits for a writer, as opening a FIFO would.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::size_t max_bytes = kMaxFileBytes);

// Where a write to `path` lands: a symlink is followed to its final target (a dangling one
// included), so that target is replaced and the link stays.
std::filesystem::path write_target(const std::filesystem::path& path);

// Replaces the file's content as one step: the bytes go to a temporary file in the same folder
// (`<name>.tmp-<16 hex digits>`), are flushed to disk and renamed over the target, so a crash or
// a full disk never leaves half a file. A new file gets `mode` before the process's file-creation
// mask, as open(2) would; an existing one keeps its permission bits, plus read and write for its
// owner. A symlink is followed: its target is replaced and the link stays.
Status replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// Creates the file with this content as one step, only where nothing exists at `path` yet (not
// even a symlink): the bytes are written and flushed as by replace_file, then linked into place.
// Fails, changing nothing, when something is there.
Status create_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

inline constexpr std::string_view kTemporaryMark = ".tmp-";
inline constexpr std::size_t kTemporarySuffixLength = 16;

// Removes the temporary files of replace_file that a crash left in `folder`: those older than
// `age`, so that a write still in progress (in this process or another) keeps its own.
void remove_stale_temporaries(const std::filesystem::path& folder,
                              std::chrono::seconds age = std::chrono::seconds(600));

// Keeps a copy of a file that could not be read (`<name>.unreadable-<unix seconds>`) so that
// the next write does not destroy what it held. Does nothing when the file is missing.
void keep_unreadable(const std::filesystem::path& path);

}  // namespace velmora

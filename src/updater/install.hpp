#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace velmora {

// Puts a verified release in place of the application file `target` (a regular file, symbolic
// links already resolved) in one atomic step: the new bytes are written to a file beside it with
// the old file's permission bits, flushed to disk, and renamed over it. The old file is kept in a
// temporary folder beside it until the rename has succeeded; should the rename fail and leave the
// target changed, the old file is put back, and when even that fails the failure names where it
// was left.
Status replace_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace velmora

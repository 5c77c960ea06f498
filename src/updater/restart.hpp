#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace velmora {

// The file this process was started from, with symbolic links resolved. Resolve it before an
// update replaces the file: afterwards the kernel names the old, deleted one.
Result<std::filesystem::path> running_executable();

// The arguments this process was started with, the program name first.
std::vector<std::string> process_arguments();

// Replaces this process with `executable` started with `arguments` (the program name first) and
// the same environment. Every descriptor above standard error is closed on the way. Returns only
// when the new program could not be started.
Status restart_process(const std::filesystem::path& executable,
                       const std::vector<std::string>& arguments);

}  // namespace velmora

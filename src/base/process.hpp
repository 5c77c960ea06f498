#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace velmora {

// Runs `program` (a path, or a name found through PATH) with `args`, waits for it without a time
// limit and gives its standard output when it exits with status 0; none otherwise. Standard input
// is empty and standard error is discarded.
std::optional<std::string> run_and_capture(const std::string& program,
                                           const std::vector<std::string>& args);

// Starts `program` (found through PATH) with `args` and does not wait for it. The child is
// reaped in the background so it never lingers as a zombie.
Status start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace velmora

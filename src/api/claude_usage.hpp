#pragma once

#include "base/json.hpp"

namespace velmora {

// Turns the Claude usage answer into a UsageView {"gifts", "juniper", "rows",
// "session_percent"}. Never fails: whatever is missing or of another type falls back.
Json read_claude_usage(const Json& usage);

}  // namespace velmora

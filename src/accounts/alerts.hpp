#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace velmora {

// The 5-hour percentage that alerts compare: the view's `session_percent` rounded half away
// from zero and held to 0..255; 0 when the view has no number there.
std::uint8_t alert_percent(const Json& view);

// Applies the alert rule to a new usage view of the account with `email`: the highest threshold
// reached (95, then 90) is announced once until a reset notice, and a fall to 9 % or less after
// an announcement gives that reset notice. Updates `alert_level` (0, 90 or 95) and gives the
// notice's text, or none. At most one notice per view.
std::optional<std::string> alert_notice(std::uint8_t& alert_level, std::string_view email,
                                        const Json& view);

}  // namespace velmora

#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.hpp"

namespace velmora {

// The row titles the usage views give; the floating widget looks for "Tuần" exactly.
inline constexpr std::string_view kSessionRowTitle = "Phiên 5 giờ";
inline constexpr std::string_view kWeekRowTitle = "Tuần";

inline constexpr std::int64_t kSessionWindowSecs = 18000;
inline constexpr std::int64_t kWeekWindowSecs = 604800;

// One UsageRow: {"percent", "resets_at", "title", "window_secs"}.
Json usage_row(std::string_view title, double percent, Json resets_at, std::int64_t window_secs);

// The `percent` of the first row, 0 when there are no rows.
double first_row_percent(const Json& rows);

}  // namespace velmora

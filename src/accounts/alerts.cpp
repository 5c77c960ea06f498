#include "accounts/alerts.hpp"

#include <algorithm>
#include <array>

#include "api/placeholders.hpp"
#include "base/json_values.hpp"
#include "base/whole_percent.hpp"

namespace velmora {

namespace {

constexpr std::array<std::uint8_t, 2> kThresholds{95, 90};  // highest first
constexpr std::uint8_t kResetAtMost = 9;
constexpr double kMostPercent = 255.0;

constexpr std::string_view kUsedNotice = "{}: phiên 5 giờ đã dùng {}%";
constexpr std::string_view kResetNotice = "{}: phiên 5 giờ đã reset về {}%";

}  // namespace

std::uint8_t alert_percent(const Json& view) {
  const auto percent = json_number(json_member(view, "session_percent"));
  if (!percent) {
    return 0;
  }
  return static_cast<std::uint8_t>(std::clamp(whole_percent(*percent), 0.0, kMostPercent));
}

std::optional<std::string> alert_notice(std::uint8_t& alert_level, std::string_view email,
                                        const Json& view) {
  const std::uint8_t pct = alert_percent(view);
  const std::string pct_text = std::to_string(pct);
  for (const std::uint8_t threshold : kThresholds) {
    if (pct < threshold) {
      continue;
    }
    if (alert_level >= threshold) {
      return std::nullopt;
    }
    alert_level = threshold;
    return fill_placeholders(kUsedNotice, {email, pct_text});
  }
  if (pct <= kResetAtMost && alert_level != 0) {
    alert_level = 0;
    return fill_placeholders(kResetNotice, {email, pct_text});
  }
  return std::nullopt;
}

}  // namespace velmora

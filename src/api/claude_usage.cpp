/*
 * Turns a usage answer into a view object with "gifts", "juniper", "rows" and "session_percent".
 * When "limits" is a non-empty array, the rows come from it, one row per limit in order. Otherwise
 * there are always two rows, built from "five_hour" and "seven_day". Every row goes through
 * usage_row as a title, a percent, a reset value and a window length in seconds. The gifts come
 * from "cedar_ember" grants. session_percent is read from the finished rows before they are moved
 * into the result.
 */
#include "api/claude_usage.hpp"

#include <string>

#include "api/usage_view.hpp"
#include "base/json_values.hpp"

namespace velmora {

namespace {

// A weekly window of one model: "Tuần · " and the model's name.
constexpr std::string_view kScopedWeekSeparator = " · ";
// Used in place of the model name when a scoped limit has no display_name text.
constexpr std::string_view kScopedWeekUnnamed = "riêng";

// A copy of the member, or null when it is missing.
Json member_or_null(const Json& object, std::string_view key) {
  // The member is copied whatever its type, so usage_row gets "resets_at" as it came, or null.
  const Json* value = json_member(object, key);
  return value ? *value : Json(nullptr);
}

// "kind" picks the title and window. An unknown kind becomes the title itself with window 0, and a
// missing kind gives an empty title. A percent that is not a number becomes 0.0.
Json limit_row(const Json& limit) {
  const std::string kind = json_text(json_member(limit, "kind")).value_or(std::string());
  std::string title = kind;
  std::int64_t window = 0;
  if (kind == "session") {
    title = kSessionRowTitle;
    window = kSessionWindowSecs;
  } else if (kind == "weekly_all") {
    title = kWeekRowTitle;
    window = kWeekWindowSecs;
  } else if (kind == "weekly_scoped") {
    // For example, display_name "X" gives kWeekRowTitle, then " · ", then "X". With no
    // display_name text, "riêng" takes the place of "X".
    title = std::string(kWeekRowTitle) + std::string(kScopedWeekSeparator) +
            json_text(json_at(limit, "/scope/model/display_name"))
                .value_or(std::string(kScopedWeekUnnamed));
    window = kWeekWindowSecs;
  }
  return usage_row(title, json_number(json_member(limit, "percent")).value_or(0.0),
                   member_or_null(limit, "resets_at"), window);
}

Json window_row(const Json& usage, std::string_view key, std::string_view title,
                std::int64_t window) {
  const Json* source = json_member(usage, key);
  // A missing window member reads as this empty object, so the row still appears with percent 0.0
  // and a null reset.
  const Json empty = Json::object();
  const Json& object = source ? *source : empty;
  return usage_row(title, json_number(json_member(object, "utilization")).value_or(0.0),
                   member_or_null(object, "resets_at"), window);
}

Json usage_rows(const Json& usage) {
  Json rows = Json::array();
  // An empty "limits" array or a non-array value falls through to the two fixed rows.
  if (const Json* limits = json_member(usage, "limits");
      limits != nullptr && limits->is_array() && !limits->empty()) {
    for (const Json& limit : *limits) {
      rows.push_back(limit_row(limit));
    }
    return rows;
  }
  rows.push_back(window_row(usage, "five_hour", kSessionRowTitle, kSessionWindowSecs));
  rows.push_back(window_row(usage, "seven_day", kWeekRowTitle, kWeekWindowSecs));
  return rows;
}

Json gifts(const Json& usage) {
  Json out = Json::array();
  const Json* cedar = json_member(usage, "cedar_ember");
  const Json* grants = cedar ? json_member(*cedar, "grants") : nullptr;
  // Any failed condition gives an empty list: no cedar_ember, eligible not true, or grants missing
  // or not an array.
  if (cedar == nullptr || !json_true(json_member(*cedar, "eligible")) || grants == nullptr ||
      !grants->is_array()) {
    return out;
  }
  for (const Json& grant : *grants) {
    const auto resets_left = json_whole_i64(json_member(grant, "resets_left"));
    // A grant is skipped when resets_left is missing, is not read as a whole number, or is 0 or
    // negative.
    if (!resets_left || *resets_left < 1) {
      continue;
    }
    // "usable" needs usable_now to be true and paused to not be true. The other fields are copied
    // as they came, or null.
    out.push_back(Json{
        {"id", member_or_null(grant, "id")},
        {"label", member_or_null(grant, "label")},
        {"resets_left", *resets_left},
        {"ends_at", member_or_null(grant, "ends_at")},
        {"usable",
         json_true(json_member(grant, "usable_now")) && !json_true(json_member(grant, "paused"))},
        {"reason", member_or_null(grant, "unavailable_reason")},
    });
  }
  return out;
}

}  // namespace

Json read_claude_usage(const Json& usage) {
  Json rows = usage_rows(usage);
  const Json* juniper = json_member(usage, "juniper_tide");
  // Claimable only when both "eligible" and "available" are true.
  const bool claimable = juniper != nullptr && json_true(json_member(*juniper, "eligible")) &&
                         json_true(json_member(*juniper, "available"));
  // Must run before rows is moved into the result below.
  const double session = first_row_percent(rows);
  return Json{{"gifts", gifts(usage)},
              {"juniper", claimable},
              {"rows", std::move(rows)},
              {"session_percent", session}};
}

}  // namespace velmora

/*
 * Builds one usage row as JSON and reads back the first row's percent, giving 0 when the rows are
 * not an array, are empty or the first row has no numeric percent.
 */
#include "api/usage_view.hpp"

#include "base/json_values.hpp"

namespace velmora {

Json usage_row(std::string_view title, double percent, Json resets_at, std::int64_t window_secs) {
  return Json{{"title", title},
              {"percent", percent},
              {"resets_at", std::move(resets_at)},
              {"window_secs", window_secs}};
}

double first_row_percent(const Json& rows) {
  if (!rows.is_array() || rows.empty()) {
    return 0.0;
  }
  return json_number(json_member(rows.front(), "percent")).value_or(0.0);
}

}  // namespace velmora

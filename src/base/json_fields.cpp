/*
 * Strict typed reads of one JSON value, each writing `out` only on success and otherwise returning
 * a Failure from json_type_error, whose text names the value found through json_value_description.
 */
#include "base/json_fields.hpp"

#include <limits>

namespace velmora {

std::string json_value_description(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // dump() keeps the quotes and escapes, so the string x appears as "x" with its quotes.
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    // Objects, and any type not listed above, are named map without their content.
    default:
      return "map";
  }
}

Failure json_type_error(const Json& value, std::string_view expected) {
  return fail("invalid type: " + json_value_description(value) + ", expected " +
              std::string(expected));
}

Status read_json_text(const Json& value, std::string& out) {
  if (!value.is_string()) {
    return json_type_error(value, "a string");
  }
  out = value.get<std::string>();
  return {};
}

Status read_json_optional_text(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_string()) {
    return json_type_error(value, "a string");
  }
  out = value.get<std::string>();
  return {};
}

Status read_json_bool(const Json& value, bool& out) {
  if (!value.is_boolean()) {
    return json_type_error(value, "a boolean");
  }
  out = value.get<bool>();
  return {};
}

Status read_json_u64(const Json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return {};
  }
  // A parsed non-negative integer is stored as unsigned, so a signed one here is negative, e.g.
  // -1, and gets a range error rather than a type error.
  if (value.is_number_integer()) {
    return fail("invalid value: integer `" + value.dump() + "`, expected u64");
  }
  return json_type_error(value, "u64");
}

Status read_json_i64(const Json& value, std::int64_t& out) {
  // An unsigned value above 2^63 - 1, e.g. 9223372036854775808, cannot fit and fails as out of
  // range.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("invalid value: integer `" + value.dump() + "`, expected i64");
    }
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return {};
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return {};
  }
  return json_type_error(value, "i64");
}

}  // namespace velmora

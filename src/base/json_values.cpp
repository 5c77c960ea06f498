/*
 * Lenient lookups into JSON answers. json_member and json_at return a pointer into the value or
 * null, and the typed readers take that pointer, so a missing key and a wrong type both end as
 * nullopt or false.
 */
#include "base/json_values.hpp"

#include <limits>

namespace velmora {

const Json* json_member(const Json& value, std::string_view key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const Json* json_at(const Json& value, const char* pointer) {
  // contains is checked first, so at(), which throws for a missing step, is reached only when the
  // whole path exists.
  const Json::json_pointer at(pointer);
  return value.contains(at) ? &value.at(at) : nullptr;
}

std::optional<std::int64_t> json_whole_i64(const Json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<double> json_number(const Json* value) {
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  // Integers are converted too, so one above 2^53 may lose precision.
  return value->get<double>();
}

std::optional<std::string> json_text(const Json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

bool json_true(const Json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace velmora

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace velmora {

// Readers for the providers' answers, which may lack any key or carry it with another type.

// The member `key` of an object; null when `value` is not an object or has no such member.
const Json* json_member(const Json& value, std::string_view key);

// The value at a JSON pointer ("/a/b"); null when any step is missing.
const Json* json_at(const Json& value, const char* pointer);

// A JSON integer (no fraction, no exponent) that fits a signed 64-bit value.
std::optional<std::int64_t> json_whole_i64(const Json* value);

// Any JSON number as a floating-point value.
std::optional<double> json_number(const Json* value);

// A JSON string.
std::optional<std::string> json_text(const Json* value);

// True only for the JSON value true.
bool json_true(const Json* value);

}  // namespace velmora

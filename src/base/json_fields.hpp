#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velmora {

// Strict readers of one JSON value: no conversion between types. A value of another type fails
// with "invalid type: <the value>, expected <what was wanted>".

// How a value is named in those texts: null, boolean `true`, integer `3`, floating point `1.5`,
// string "x", sequence or map.
std::string json_value_description(const Json& value);

Failure json_type_error(const Json& value, std::string_view expected);

// A string.
Status read_json_text(const Json& value, std::string& out);
// A string, or null for none.
Status read_json_optional_text(const Json& value, std::optional<std::string>& out);
// true or false.
Status read_json_bool(const Json& value, bool& out);
// An integer from 0 to 2^64 - 1.
Status read_json_u64(const Json& value, std::uint64_t& out);
// An integer from -2^63 to 2^63 - 1.
Status read_json_i64(const Json& value, std::int64_t& out);

}  // namespace velmora

#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora {

// Free-form objects keep their keys sorted bytewise (std::map); records keep their field order.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Two-space pretty form: members and elements each on a line of their own, "key": value, empty
// containers as "[]" / "{}", no line break at the end. Floats always carry a fraction, values
// that are not finite become null, non-ASCII is written as is and control characters escaped.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);

// The same value without any white space.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// A parsed JSON text together with the places where an object gave a key more than once (the
// later value is kept in `value`). Record readers use it to fail a record that repeats a field.
struct JsonDocument {
  Json value;
  std::set<std::string> repeated_keys;  // JSON pointers, e.g. "/0/id"

  bool is_repeated(const std::string& pointer) const { return repeated_keys.contains(pointer); }
};

// Parses one JSON value with white space allowed around it and nothing else after it (a byte
// order mark included); containers nest at most 128 deep. The failure text describes the fault
// with its line and column.
Result<JsonDocument> parse_json_document(std::string_view text);

// Escapes a key for use as one reference token of a JSON pointer.
std::string pointer_token(std::string_view key);

}  // namespace velmora

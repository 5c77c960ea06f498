/*
 * Checks the typed JSON field readers (text, optional text, bool, u64, i64) against one table of
 * inputs. Each input is either accepted or refused with an exact message. Wrong kinds produce
 * "invalid type", and integers outside the target range produce "invalid value".
 */
#include "base/json_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace velmora {
namespace {

// The failure text of each reader for values it must refuse; "" where it must accept.
TEST(JsonFields, RefusesEveryOtherTypeWithTheSameWording) {
  std::string text;
  std::optional<std::string> optional_text;
  bool flag = false;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  // Each reader is wrapped in a named std::function, so the table below can hold references that
  // outlive the array.
  const std::function<Status(const Json&)> text_reader = [&](const Json& v) {
    return read_json_text(v, text);
  };
  const std::function<Status(const Json&)> optional_reader = [&](const Json& v) {
    return read_json_optional_text(v, optional_text);
  };
  const std::function<Status(const Json&)> bool_reader = [&](const Json& v) {
    return read_json_bool(v, flag);
  };
  const std::function<Status(const Json&)> u64_reader = [&](const Json& v) {
    return read_json_u64(v, u64);
  };
  const std::function<Status(const Json&)> i64_reader = [&](const Json& v) {
    return read_json_i64(v, i64);
  };
  const struct {
    const std::function<Status(const Json&)>& reader;
    const char* value;
    std::string expected;
  } cases[] = {
      {text_reader, R"("x")", ""},
      {text_reader, "null", "invalid type: null, expected a string"},
      {text_reader, "true", "invalid type: boolean `true`, expected a string"},
      {text_reader, "-3", "invalid type: integer `-3`, expected a string"},
      {text_reader, "1.5", "invalid type: floating point `1.5`, expected a string"},
      {text_reader, "[1]", "invalid type: sequence, expected a string"},
      {text_reader, "{}", "invalid type: map, expected a string"},
      {optional_reader, "null", ""},
      {optional_reader, "7", "invalid type: integer `7`, expected a string"},
      {bool_reader, R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {u64_reader, "18446744073709551615", ""},
      {u64_reader, "-1", "invalid value: integer `-1`, expected u64"},
      {u64_reader, "2.0", "invalid type: floating point `2.0`, expected u64"},
      {i64_reader, "-9223372036854775808", ""},
      {i64_reader, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {i64_reader, "null", "invalid type: null, expected i64"},
  };
  for (const auto& c : cases) {
    const Status read = c.reader(Json::parse(c.value));
    // An ok Status maps to "", which matches the accepting cases.
    EXPECT_EQ(read ? std::string() : read.error().text, c.expected) << c.value;
  }
  // The accepting cases left their values behind: 2^64−1 for u64 and −2^63 for i64. The optional
  // text stays empty after reading null.
  EXPECT_EQ(u64, 18446744073709551615U);
  EXPECT_EQ(i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(optional_text.has_value());
}

}  // namespace
}  // namespace velmora

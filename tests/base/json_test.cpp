/*
 * Tests for JSON output and for parse_json_document. Output covers number and text forms, key
 * order and pretty layout. Parsing covers strictness, how repeated keys are recorded, nesting
 * limits, and failure messages that give a kind, a line and a column without quoting the input.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora {
namespace {

TEST(JsonFormTest, FloatsKeepAFractionAndNonFiniteBecomesNull) {
  const Json value = {{"a", 45.0},
                      {"b", 62.5},
                      {"c", 0.0},
                      {"d", std::nan("")},
                      {"e", std::numeric_limits<double>::infinity()},
                      {"f", -3},
                      {"g", 300U}};
  // A whole-valued double such as 45.0 keeps its ".0", while integers (-3, 300U) have no fraction.
  // NaN and infinity have no JSON form and become null.
  EXPECT_EQ(to_compact(value), R"({"a":45.0,"b":62.5,"c":0.0,"d":null,"e":null,"f":-3,"g":300})");
}

TEST(JsonFormTest, TextIsUtf8WithOnlyQuoteBackslashAndControlsEscaped) {
  const Json value = std::string("Tu\xE1\xBA\xA7n \"q\" \\ / \x01\x1f\b\f\n\r\t \x7f");
  EXPECT_EQ(to_compact(value),
            "\"Tu\xE1\xBA\xA7n \\\"q\\\" \\\\ / \\u0001\\u001f\\b\\f\\n\\r\\t \x7f\"");
}

TEST(JsonFormTest, FreeFormObjectsSortKeysBytewiseAndRecordsKeepTheirOrder) {
  const Json sorted = {{"b", 1}, {"a", 2}, {"\xC3\xA4", 3}, {"B", 4}};
  // The order is by byte value: "B" (0x42) before "a" (0x61) before "b" before "ä", whose first
  // byte is 0xC3.
  EXPECT_EQ(to_compact(sorted), "{\"B\":4,\"a\":2,\"b\":1,\"\xC3\xA4\":3}");
  OrderedJson ordered = OrderedJson::object();
  ordered["b"] = 1;
  ordered["a"] = 2;
  // An OrderedJson object keeps its insertion order, "b" before "a".
  EXPECT_EQ(to_compact(ordered), R"({"b":1,"a":2})");
}

TEST(JsonFormTest, PrettyFormIndentsTwoSpacesWithoutFinalLineBreak) {
  OrderedJson value = OrderedJson::object();
  value["list"] = OrderedJson::array({OrderedJson{{"x", nullptr}}, 1.5});
  value["empty_list"] = OrderedJson::array();
  value["empty_object"] = OrderedJson::object();
  value["flag"] = true;
  // Empty containers stay on one line as [] and {}, and a key is followed by ": ".
  EXPECT_EQ(to_pretty(value),
            "{\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"x\": null\n"
            "    },\n"
            "    1.5\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"flag\": true\n"
            "}");
  EXPECT_EQ(to_pretty(OrderedJson::array()), "[]");
}

TEST(JsonParseTest, AllowsWhiteSpaceAroundOneValueAndNothingElse) {
  EXPECT_TRUE(parse_json_document(" \t\r\n{\"a\":1}\n ").ok());
  // Each text is refused: trailing text, a second value, empty or blank input, a byte-order mark,
  // an unclosed object, a trailing comma, single quotes and a lone surrogate escape.
  for (const std::string text : {"{\"a\":1} x", "{\"a\":1}{}", "", "  ", "\xEF\xBB\xBF{}",
                                 "{\"a\":1", "[1,]", "{'a':1}", "\"\\ud800\""}) {
    EXPECT_FALSE(parse_json_document(text).ok()) << text;
  }
}

TEST(JsonParseTest, NotesRepeatedKeysByPointerAndKeepsTheLaterValue) {
  const auto doc = parse_json_document(R"([{"id":"a","x/y":1,"x/y":2},{"id":"b","id":"c"}])");
  ASSERT_TRUE(doc.ok());
  // Repeats are recorded as JSON Pointers, where "/" inside a key is written ~1. The value that
  // comes later wins.
  EXPECT_EQ(doc->repeated_keys, (std::set<std::string>{"/0/x~1y", "/1/id"}));
  EXPECT_EQ(doc->value[0]["x/y"], 2);
  EXPECT_EQ(doc->value[1]["id"], "c");
}

TEST(JsonParseTest, NotesRepeatedKeysDeepInsideLongKeysAndArrays) {
  const std::string key(1000, 'k');
  const auto doc =
      parse_json_document(R"({")" + key + R"(":[0,{"a":{"b~":1,"b~":2}},[{"c":1,"c":2,"c":3}]]})");
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  // "~" inside a key is written ~0. Three copies of "c" produce one entry, because the pointers
  // form a set.
  EXPECT_EQ(doc->repeated_keys,
            (std::set<std::string>{"/" + key + "/1/a/b~0", "/" + key + "/2/0/c"}));
}

TEST(JsonParseTest, RepeatedKeysWhosePointersOutgrowTheTextFail) {
  // Every repeat here costs a pointer of 60 kB: kept, the set would be quadratic in the text.
  std::string text = R"({")" + std::string(60'000, 'k') + R"(":{)";
  for (int i = 0; i < 200; ++i) {
    const std::string key = "\"" + std::to_string(i) + "\":0";
    // Each key is written twice. That gives 200 pointers of about 60 kB each, roughly 12 MB, from
    // a text of about 62 kB.
    text += (i == 0 ? "" : ",") + key + "," + key;
  }
  text += "}}";
  const auto doc = parse_json_document(text);
  ASSERT_FALSE(doc.ok());
  // Rather than grow the set, the parser gives up with this fixed message.
  EXPECT_EQ(doc.error().text, "too many repeated keys");
}

TEST(JsonParseTest, AFailureNamesItsKindAndPlace) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":\n", "EOF while parsing a value at line 2 column 0"},
      {"{\"a\":\"tok", "EOF while parsing a string at line 1 column 9"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[1.", "EOF while parsing a value at line 1 column 3"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xff\"", "invalid UTF-8 in a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e999]", "number out of range at line 1 column 7"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}{}", "trailing characters at line 1 column 8"},
      {"01", "trailing characters at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"tru\xC3\xA9", "expected value at line 1 column 4"},
      {"[1,]", "expected value at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
  };
  for (const auto& c : cases) {
    const auto doc = parse_json_document(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error().text, c.expected) << c.text;
  }
}

// What the reader read last may be a token, of any length: the text never quotes the input.
TEST(JsonParseTest, AFailureQuotesNoneOfTheInput) {
  // The token stands for a secret, so the messages below must point to a place without repeating
  // it.
  const std::string token = "newref-Tj2Fy7Ue4Ko9Ia1Zr6Cm8Sw3";
  // 4 << 20 is 4,194,304 digits, and the error falls at the last of them.
  const std::string big(4 << 20, '1');
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"refresh_token":")" + token, "EOF while parsing a string at line 1 column 49"},
      {R"({"refresh_token":")" + token + "\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 50"},
      {R"({"refresh_token":")" + token + "\xFF\"}",
       "invalid UTF-8 in a string at line 1 column 50"},
      {R"({"refresh_token":")" + token + "\\q\"}", "invalid escape at line 1 column 51"},
      {R"({"a":1} )" + token, "trailing characters at line 1 column 10"},
      {R"({"a":)" + token, "expected value at line 1 column 7"},
      {big, "number out of range at line 1 column 4194304"},
      {"\"" + std::string(4 << 20, 'a') + "\x01",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4194306"},
  };
  for (const auto& c : cases) {
    const auto doc = parse_json_document(c.text);
    ASSERT_FALSE(doc.ok());
    // Only the first 80 bytes are printed, so a failure does not dump megabytes.
    EXPECT_EQ(doc.error().text, c.expected) << c.text.substr(0, 80);
  }
}

TEST(JsonParseTest, FailsDeepNestingInsteadOfExhaustingMemory) {
  // 128 levels of nesting are allowed and 129 are refused.
  EXPECT_TRUE(parse_json_document(std::string(128, '[') + std::string(128, ']')).ok());
  EXPECT_FALSE(parse_json_document(std::string(129, '[') + std::string(129, ']')).ok());
  // 10 MiB of "[" must fail at the depth limit instead of nesting that deep.
  EXPECT_FALSE(parse_json_document(std::string(10 << 20, '[')).ok());
}

TEST(JsonParseTest, FailureTextNamesThePlace) {
  const auto doc = parse_json_document("{\n  \"a\": tru\n}");
  ASSERT_FALSE(doc.ok());
  EXPECT_NE(doc.error().text.find("line 2"), std::string::npos) << doc.error().text;
}

TEST(JsonParseTest, ColumnIsTheOffendingBytesPlaceOrTheEndOfTheLastLine) {
  const struct {
    const char* text;
    const char* place;
  } cases[] = {
      {"<html>", " at line 1 column 1"},     {"{\"a\":1} x", " at line 1 column 9"},
      {"", " at line 1 column 0"},           {"{\"a\":", " at line 1 column 5"},
      {"[1,\n 2,,]", " at line 2 column 4"},
  };
  for (const auto& c : cases) {
    const auto doc = parse_json_document(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_TRUE(doc.error().text.ends_with(c.place)) << c.text << " -> " << doc.error().text;
  }
}

}  // namespace
}  // namespace velmora

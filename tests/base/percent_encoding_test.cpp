/*
 * Tests percent decoding and single-byte escaping, plus a round trip between the two.
 */
#include "base/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Only a "%" followed by two hex digits decodes. In "%%41" the first "%" stays and "%41" becomes
// "A". "+" is left alone.
TEST(PercentDecode, TurnsEachCompleteEscapeIntoItsByte) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"%41%6a", "Aj"},
      {"a%2Fb", "a/b"},
      {"%zz%4%", "%zz%4%"},
      {"%%41", "%A"},
      {"%FF%00", std::string("\xFF\x00", 2)},
      {"a+b", "a+b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.expected) << c.text;
  }
}

TEST(PercentEscape, WritesUpperCaseHexDigits) {
  std::string out = "x";
  for (const char byte : std::string("\x00\x2e\xab\xff", 4)) {
    append_percent_escape(out, byte);
  }
  EXPECT_EQ(out, "x%00%2E%AB%FF");
  // Decoding the escaped output restores the five original bytes.
  EXPECT_EQ(percent_decode(out), std::string("x\x00\x2e\xab\xff", 5));
}

}  // namespace
}  // namespace velmora

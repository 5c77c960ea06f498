/*
 * Tests for the application/x-www-form-urlencoded helpers: byte encoding, serialising ordered
 * name–value pairs, and parsing. The last test checks that parse reads back exactly what serialise
 * writes.
 */
#include "base/form_urlencoded.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Only A–Z, a–z, 0–9 and *-._ pass through unchanged, and a space becomes "+". Every other byte,
// "~" included, becomes %XX in upper-case hex. A multi-byte character is escaped byte by byte, so
// "Đ" becomes %C4%90.
TEST(FormUrlencode, KeepsOnlyAlphanumericsAndFourMarks) {
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"~!'()", "%7E%21%27%28%29"},
      {":/?#&=+%", "%3A%2F%3F%23%26%3D%2B%25"},
      {std::string("\x00\x1f\x7f\xff", 4), "%00%1F%7F%FF"},
      {"Đã", "%C4%90%C3%A3"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_urlencode(c.bytes), c.expected) << c.expected;
  }
}

TEST(FormUrlencodedSerialize, JoinsPairsInOrder) {
  EXPECT_EQ(form_urlencoded_serialize({{"scope", "user:profile user:inference"}, {"a b", ""}}),
            "scope=user%3Aprofile+user%3Ainference&a+b=");
  // An empty pair list serialises to an empty string.
  EXPECT_EQ(form_urlencoded_serialize({}), "");
}

// The cases show the parsing rules. Empty pieces between "&" are skipped, and a pair splits at its
// first "=". "+" turns into a space before percent-decoding, which is why "a%2Bb+c" yields "a+b
// c". A malformed escape stays literal. Bytes that are not valid UTF-8 become U+FFFD, and a
// truncated sequence such as %F0%9F yields one U+FFFD. Repeated names are all kept, in order.
TEST(FormUrlencodedParse, FollowsTheWhatwgSteps) {
  const struct {
    std::string input;
    FormPairs expected;
  } cases[] = {
      {"code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
      {"", {}},
      {"&&a=1&&", {{"a", "1"}}},
      {"flag", {{"flag", ""}}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"code=a%2Bb+c", {{"code", "a+b c"}}},
      {"a=%41%6a", {{"a", "Aj"}}},
      {"a=%zz&b=%4&c=%", {{"a", "%zz"}, {"b", "%4"}, {"c", "%"}}},
      {"a=%e1%BA%A1", {{"a", "ạ"}}},
      {"a=%FF&b=%F0%9F", {{"a", "\xEF\xBF\xBD"}, {"b", "\xEF\xBF\xBD"}}},
      {"a=%00", {{"a", std::string(1, '\0')}}},
      {"code=1&code=2", {{"code", "1"}, {"code", "2"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_urlencoded_parse(c.input), c.expected) << c.input;
  }
}

TEST(FormUrlencodedParse, ReadsBackWhatTheSerialiserWrites) {
  const FormPairs pairs = {
      {"redirect_uri", "http://localhost:12345/callback"}, {"a&b=c", "1+1 = 2 %"}, {"", "Đã"}};
  // The pairs include "&", "=", "+", "%", an empty name and non-ASCII text, all of which must
  // survive the round trip.
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

}  // namespace
}  // namespace velmora

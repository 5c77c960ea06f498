/*
 * Tests the UTF-8 text helpers: lossy decoding and validity, trimming of Unicode white space,
 * counting and cutting by whole characters, and shortening to a byte budget with a closing
 * ellipsis.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velmora {
namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

struct LossyCase {
  std::string name;
  std::string bytes;
  std::string decoded;

  // Names the case in test output instead of dumping its bytes.
  friend void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }
};

class Utf8LossyTest : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8LossyTest, ReplacesEachMaximalInvalidSubpart) {
  const auto& c = GetParam();
  EXPECT_EQ(utf8_lossy(c.bytes), c.decoded);
  // Bytes count as valid exactly when lossy decoding leaves them unchanged.
  EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8LossyTest,
    ::testing::Values(LossyCase{"ascii", "2024-05-01", "2024-05-01"},
                      LossyCase{"vietnamese", "Phi\xC3\xAAn 5 gi\xE1\xBB\x9D",
                                "Phi\xC3\xAAn 5 gi\xE1\xBB\x9D"},
                      LossyCase{"four_byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      LossyCase{"stray_continuation",
                                "a\x80"
                                "b",
                                "a" + kFffd + "b"},
                      LossyCase{"invalid_lead", "\xFF\xFE", kFffd + kFffd},
                      LossyCase{"truncated_at_end", "a\xE1\x80", "a" + kFffd},
                      LossyCase{"truncated_before_ascii",
                                "\xE1\x80"
                                "A",
                                kFffd + "A"},
                      LossyCase{"truncated_four_byte",
                                "\xF0\x9F\x98"
                                "x",
                                kFffd + "x"},
                      LossyCase{"overlong_two_byte", "\xC0\xAF", kFffd + kFffd},
                      LossyCase{"overlong_three_byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
                      LossyCase{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                      LossyCase{"above_max", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                      LossyCase{"empty", "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(TrimTest, RemovesAsciiAndUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t2024-05-01\r\n"), "2024-05-01");
  // The trimmed characters are U+00A0 (no-break space), U+3000 (ideographic space) and U+2028
  // (line separator).
  EXPECT_EQ(trim("\xC2\xA0x y\xE3\x80\x80\xE2\x80\xA8"), "x y");
  EXPECT_EQ(trim("\n\n"), "");
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "x"),
            "\xE2\x80\x8B"
            "x");  // U+200B is not white space
}

TEST(ScalarsTest, CountsAndCutsWholeCharacters) {
  // "Tuần" is 6 bytes but 4 characters: T, u, ầ, n.
  EXPECT_EQ(count_scalars("Tu\xE1\xBA\xA7n"), 4U);
  EXPECT_EQ(first_scalars("Tu\xE1\xBA\xA7n", 3), "Tu\xE1\xBA\xA7");
  // Asking for more characters than exist returns the whole text.
  EXPECT_EQ(first_scalars("ab", 5), "ab");
}

TEST(ShortenedTest, CutsBeforeAClosingEllipsisOnACharacterBoundary) {
  const std::string ellipsis = "\u2026";
  EXPECT_EQ(shortened("abcdef", 6), "abcdef");
  // The budget includes the 3 bytes of the ellipsis, so max 6 leaves 3 bytes of text.
  EXPECT_EQ(shortened("abcdefg", 6), "abc" + ellipsis);
  // "ầ" is three bytes: a cut inside it keeps none of them.
  for (std::size_t max = 5; max <= 7; ++max) {
    EXPECT_EQ(shortened("Tu\u1EA7n 5 gi\u1EDD", max), "Tu" + ellipsis) << max;
  }
  // At max 8 the budget is 5 bytes of text, which is just enough for "Tu" plus the 3 bytes of "ầ".
  EXPECT_EQ(shortened("Tu\u1EA7n 5 gi\u1EDD", 8), "Tu\u1EA7" + ellipsis);
  // Each emoji is 4 bytes. Max 7 leaves 4 bytes, which fits one emoji. Max 6 leaves 3 bytes, which
  // fits none, so only the ellipsis remains.
  EXPECT_EQ(shortened("\U0001F600\U0001F600", 7), "\U0001F600" + ellipsis);
  EXPECT_EQ(shortened("\U0001F600\U0001F600", 6), ellipsis);
  const std::string cut = shortened(std::string(4 << 20, 'x'), 200);
  // 197 bytes of text plus 3 bytes of ellipsis make exactly 200.
  EXPECT_EQ(cut, std::string(197, 'x') + ellipsis);
}

}  // namespace
}  // namespace velmora

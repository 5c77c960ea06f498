#include "api/upper_case.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Case {
  const char* text;
  const char* expected;
};

class UpperCaseFirstTest : public ::testing::TestWithParam<Case> {};

TEST_P(UpperCaseFirstTest, MapsTheFirstCharacterOnly) {
  EXPECT_EQ(upper_case_first(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, UpperCaseFirstTest,
    ::testing::Values(Case{"plus", "Plus"}, Case{"Plus", "Plus"}, Case{"1x", "1x"}, Case{"", ""},
                      Case{"ßx", "SSx"},                // one character, two in upper case
                      Case{"ŉa", "\u02BCNa"},           // apostrophe N
                      Case{"ﬃ", "FFI"},                 // ligature, three characters
                      Case{"ǰ", "J\u030C"},             // J and a combining caron
                      Case{"ΐ", "\u0399\u0308\u0301"},  // Greek, three characters
                      Case{"ǆa", "Ǆa"},                 // dž ligature to its capital form
                      Case{"ǅ", "Ǆ"},                   // title case to upper case
                      Case{"µ", "Μ"},                   // micro sign to Greek capital mu
                      Case{"ÿ", "Ÿ"}, Case{"ā", "Ā"}, Case{"ǚ", "Ǚ"}, Case{"ω", "Ω"},
                      Case{"ς", "Σ"},  // final sigma: no condition applies alone
                      Case{"i", "I"},  // never the Turkish dotted capital
                      Case{"ⓐ", "Ⓐ"}, Case{"ａ", "Ａ"},
                      Case{"\U00010428", "\U00010400"},  // Deseret, four bytes each
                      Case{"\uAB70", "\u13A0"},          // Cherokee small letter
                      Case{"ა", "Ა"},                  // Georgian Mkhedruli to Mtavruli
                      Case{"中文", "中文"}, Case{"ǈ", "Ǉ"}, Case{"\xFFz", "\uFFFDz"}));

TEST(FullUpperCase, LeavesCharactersWithoutMappingAlone) {
  EXPECT_EQ(full_upper_case(U'A'), "A");
  EXPECT_EQ(full_upper_case(U'\u00D7'), "\u00D7");  // multiplication sign sits between letters
  EXPECT_EQ(full_upper_case(U'\u0100'), "\u0100");  // upper already, inside an alternating run
  EXPECT_EQ(full_upper_case(U'\u0101'), "\u0100");
  EXPECT_EQ(full_upper_case(U'\U0010FFFF'), "\U0010FFFF");
}

}  // namespace
}  // namespace velmora

/*
 * Tests the semantic version parser: which texts it accepts, that it keeps the full text, and how
 * versions order by precedence, where build metadata does not count.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(SemVerTest, ReadsValidTextsAndRejectsInvalidOnes) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Leading zeros are refused in core numbers and in numeric pre-release identifiers, but allowed
  // in build metadata. 18446744073709551615 (2^64−1) is accepted as a core number, and one more is
  // refused.
  const std::vector<Case> cases = {
      {"1.0.3", true},
      {"0.0.0", true},
      {"1.0.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x.7.z.92", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-beta+exp.sha.5114f85", true},
      {"1.0.0+21AF26D3----117B344092BD", true},
      {"18446744073709551615.0.0", true},
      {"", false},
      {"1", false},
      {"1.0", false},
      {"1.0.0.0", false},
      {"v1.0.0", false},
      {"01.0.0", false},
      {"1.00.0", false},
      {"1.0.0-01", false},  // numeric pre-release identifier with a leading zero
      {"1.0.0-", false},
      {"1.0.0-alpha..1", false},
      {"1.0.0+", false},
      {"1.0.0+a..b", false},
      {"1.0.0-alpha_beta", false},
      {" 1.0.0", false},
      {"1.0.0 ", false},
      {"18446744073709551616.0.0", false},
      {"-1.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
  }
}

TEST(SemVerTest, KeepsItsTextWithBuildMetadata) {
  // text() returns the whole input, build metadata included.
  EXPECT_EQ(parse_semver("1.0.3-rc.1+build.5")->text(), "1.0.3-rc.1+build.5");
}

TEST(SemVerTest, OrdersByPrecedence) {
  // The chain SemVer 2.0.0 gives, plus core and long numeric identifiers.
  const std::vector<std::string> ascending = {
      "0.9.9",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.2-rc.1",
      "1.0.2",
      "1.0.3-0",
      "1.0.3-99999999999999999999",
      "1.0.3-a",
      "1.0.3",
      "1.0.10",
      "1.2.0",
      "10.0.0",
  };
  // Each adjacent pair is checked in both directions, so the comparison must be antisymmetric. The
  // list shows that numeric identifiers compare as numbers (2 < 11), and that a number longer than
  // u64 still ranks below "a". A pre-release ranks below its release.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto lower = parse_semver(ascending[i]);
    const auto higher = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(*lower, *higher) < 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(*higher, *lower) > 0)
        << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemVerTest, IgnoresBuildMetadataInPrecedence) {
  // Versions that differ only after "+" have equal precedence.
  EXPECT_TRUE(compare_precedence(*parse_semver("1.0.3+a"), *parse_semver("1.0.3+b")) == 0);
  EXPECT_TRUE(compare_precedence(*parse_semver("1.0.2+new"), *parse_semver("1.0.2")) == 0);
}

}  // namespace
}  // namespace velmora

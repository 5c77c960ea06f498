#include "base/redaction.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/secret_pieces.hpp"

namespace velmora {
namespace {

using testing::longest_piece;

const std::string kToken = "sk-ant-oat01-Q7vXk2LmN9pR4sT6uW8yZ1aB3cD5eF7gH9jK2mN4pQ6rS8tU0vW2xY4";
const std::string kRefresh = "sk-ant-ort01-Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0Pp";

std::string hidden(const std::string& text) {
  return without_secret_pieces(text, {kToken, kRefresh}, "<>");
}

TEST(WithoutSecretPiecesTest, HidesWholeSecretsAndEveryRunOfTwelveBytes) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Bearer " + kToken + " x", "Bearer <> x"},
      {"last read: '\"" + kToken.substr(0, kToken.size() - 4) + "'", "last read: '\"<>'"},
      {"tail " + kToken.substr(30), "tail <>"},
      {"mid " + kToken.substr(20, 12) + " end", "mid <> end"},
      {"mid " + kToken.substr(20, 11) + " end", "mid " + kToken.substr(20, 11) + " end"},
      // Touching pieces of two secrets are one stretch; separate ones stay apart.
      {kToken + kRefresh, "<>"},
      {kToken.substr(0, 20) + "," + kToken.substr(40), "<>,<>"},
      {"\"refresh_token\":\"" + kRefresh + "\"", "\"refresh_token\":\"<>\""},
      {"", ""},
      {"short", "short"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hidden(c.text), c.expected) << c.text;
  }
}

TEST(WithoutSecretPiecesTest, ASecretOfEightToElevenBytesIsHiddenWhereItIsWhole) {
  const std::vector<std::string> secrets{"code-1234", "abc", ""};
  EXPECT_EQ(without_secret_pieces("code=code-1234&x=code-123&abc", secrets, "…"),
            "code=…&x=code-123&abc");
  EXPECT_EQ(without_secret_pieces("code-1234code-1234", secrets, "…"), "…");
}

// Texts made of random pieces of the token among random bytes: whatever the mix, no run of 12
// bytes of it is left.
TEST(WithoutSecretPiecesTest, NoRunOfTwelveBytesSurvivesAnyMix) {
  std::mt19937 random(23);
  const std::string noise = "abcdefghijklmnopqrstuvwxyz0123456789-_\"' {}:";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    while (text.size() < 400) {
      if (random() % 2 == 0) {
        const std::size_t from = random() % kToken.size();
        text += kToken.substr(from, random() % (kToken.size() - from + 1));
      } else {
        for (std::size_t n = random() % 6; n > 0; --n) {
          text += noise[random() % noise.size()];
        }
      }
    }
    const std::string out = hidden(text);
    ASSERT_LT(longest_piece(out, kToken), kSecretPieceBytes) << text << "\n" << out;
    // Nothing else is lost: the text reads the same wherever nothing was hidden.
    if (longest_piece(text, kToken) < kSecretPieceBytes) {
      ASSERT_EQ(out, text);
    }
  }
}

}  // namespace
}  // namespace velmora

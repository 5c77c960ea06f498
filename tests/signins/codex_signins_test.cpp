#include "signins/codex_signins.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <limits>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::EnvGuard;
using testing::TempDir;

std::string fixture(const std::string& name) {
  return testing::provider_fixture(name);
}

using testing::put;

std::string base64url(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string jwt(std::string_view payload) {
  return "eyJhbGciOiJSUzI1NiJ9." + base64url(payload) + ".c2ln";
}

// The same text with non-zero bits where the last character only pads.
std::string with_trailing_bits(std::string encoded) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  char& last = encoded.back();
  last = kAlphabet[kAlphabet.find(last) | 1];
  return encoded;
}

struct ClaimCase {
  const char* name;
  std::string token;
  std::optional<std::int64_t> exp;
};

class ExpiryClaimTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ExpiryClaimTest, Reads) {
  EXPECT_EQ(token_expiry_claim(GetParam().token), GetParam().exp);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, ExpiryClaimTest,
    ::testing::Values(
        ClaimCase{
            "RealShape",
            "eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjE3NjU1OTYwMDAsImh0dHBzOi8vYXBpLm9wZW5haS5jb20vYXV0"
            "aCI6eyJjaGF0Z3B0X3BsYW5fdHlwZSI6InBsdXMifX0.c2ln",
            1765596000},
        ClaimCase{"NoThirdPiece", "x." + base64url(R"({"exp":77})"), 77},
        ClaimCase{"Negative", jwt(R"({"exp":-5})"), -5},
        ClaimCase{"NotAJwt", "opaque-token", std::nullopt},
        ClaimCase{"PaddedPayload", "h." + base64url(R"({"exp":50})") + "==.s", std::nullopt},
        ClaimCase{"UrlSafeAlphabet", "h.eyJleHAiOjUwLCJwIjoiPz8_In0.s",
                  50},  // {"exp":50,"p":"???"}
        ClaimCase{"StandardAlphabet", "h.eyJleHAiOjUwLCJwIjoiPz8/In0.s", std::nullopt},
        ClaimCase{"TrailingBits", "h." + with_trailing_bits(base64url(R"({"exp":50})")) + ".s",
                  std::nullopt},
        ClaimCase{"CleanControl", "h." + base64url(R"({"exp":50})") + ".s", 50},
        ClaimCase{"OneCharacterTooMany", "h." + base64url(R"({"exp":5})") + "A.s", std::nullopt},
        ClaimCase{"FractionalExp", jwt(R"({"exp":1765596000.5})"), std::nullopt},
        ClaimCase{"TextExp", jwt(R"({"exp":"1765596000"})"), std::nullopt},
        ClaimCase{"ExpBeyond64Bits", jwt(R"({"exp":9223372036854775808})"), std::nullopt},
        ClaimCase{"NotAnObject", jwt("[1765596000]"), std::nullopt},
        ClaimCase{"NotJson", jwt("exp=5"), std::nullopt},
        ClaimCase{"EmptyPayload", "h..s", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class CodexSigninsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  EnvGuard home_{"HOME", (dir_.path() / "home").string()};
  EnvGuard codex_home_{"CODEX_HOME", std::nullopt};
};

TEST_F(CodexSigninsTest, ReadsARealAuthFile) {
  const auto file = put(dir_, "home/.codex/auth.json", fixture("codex_auth.json"));
  const std::string source = "file:" + file.string();
  EXPECT_EQ(
      read_codex_source(source),
      (CodexCred{source,
                 "eyJhbGciOiJSUzI1NiJ9.eyJleHAiOjE3NjU1OTYwMDAsImh0dHBzOi8vYXBpLm9wZW5haS5jb20v"
                 "YXV0aCI6eyJjaGF0Z3B0X3BsYW5fdHlwZSI6InBsdXMifX0.c2ln",
                 "7c9e6679-7425-40de-944b-e07fc1f90ae7", 1765596000}));
}

struct AuthCase {
  const char* name;
  const char* text;
  std::optional<CodexCred> expected;  // source filled in by the test
};

class AuthFileTest : public CodexSigninsTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthFileTest, Reads) {
  const auto& c = GetParam();
  const std::string source = "file:" + put(dir_, "auth.json", c.text).string();
  auto expected = c.expected;
  if (expected) {
    expected->source = source;
  }
  EXPECT_EQ(read_codex_source(source, 1000), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AuthFileTest,
    ::testing::Values(
        AuthCase{"NoAccountId", R"({"tokens":{"access_token":"opaque"}})",
                 CodexCred{"", "opaque", "", 4600}},
        AuthCase{"NumberAccountId", R"({"tokens":{"access_token":"","account_id":42}})",
                 CodexCred{"", "", "", 4600}},
        AuthCase{"NullAccountId", " {\"tokens\":{\"access_token\":\"a\",\"account_id\":null}}\n",
                 CodexCred{"", "a", "", 4600}},
        AuthCase{"NoAccessToken", R"({"tokens":{"account_id":"x"}})", std::nullopt},
        AuthCase{"NumberAccessToken", R"({"tokens":{"access_token":1}})", std::nullopt},
        AuthCase{"NoTokens", R"({"OPENAI_API_KEY":"sk-x"})", std::nullopt},
        AuthCase{"NotJson", "tokens", std::nullopt},
        AuthCase{"NotUtf8", "{\"tokens\":{\"access_token\":\"\xC3\"}}", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodexSigninsTest, WithoutAnExpiryClaimTheTokenLastsAnHourFromEachReading) {
  const std::string source =
      "file:" + put(dir_, "auth.json", R"({"tokens":{"access_token":"a.b.c"}})").string();
  EXPECT_EQ(read_codex_source(source, 1000)->expires_at, 4600);
  EXPECT_EQ(read_codex_source(source, 4600)->expires_at, 8200);
  const std::int64_t before = now_secs();
  const std::int64_t read_now = read_codex_source(source)->expires_at;
  EXPECT_GE(read_now, before + 3600);
  EXPECT_LE(read_now, now_secs() + 3600);
}

TEST_F(CodexSigninsTest, OnlyFileSourcesAreRead) {
  const auto file = put(dir_, "auth.json", fixture("codex_auth.json"));
  EXPECT_EQ(read_codex_source("keychain:" + file.string()), std::nullopt);
  EXPECT_EQ(read_codex_source("File:" + file.string()), std::nullopt);
  EXPECT_EQ(read_codex_source("file:" + (dir_.path() / "missing.json").string()), std::nullopt);
  EXPECT_EQ(read_codex_source("file:" + dir_.path().string()), std::nullopt);
}

TEST_F(CodexSigninsTest, ListsTheHomeFileWhenCodexHomeIsUnset) {
  EXPECT_TRUE(list_codex_sources().empty());
  const auto file = put(dir_, "home/.codex/auth.json", "{}");
  EXPECT_EQ(list_codex_sources(), (std::vector<std::string>{"file:" + file.string()}));
}

TEST_F(CodexSigninsTest, ListsEachFileOnceByItsCanonicalPath) {
  put(dir_, "home/.codex/auth.json", "{}");
  const auto link = dir_.path() / "link-to-codex";
  std::filesystem::create_directory_symlink(dir_.path() / "home/.codex", link);
  for (const auto& folder : {dir_.path() / "home/.codex", dir_.path() / "home/./.codex/",
                             dir_.path() / "home/../home/.codex", link}) {
    EnvGuard codex_home("CODEX_HOME", folder.string());
    EXPECT_EQ(list_codex_sources(),
              (std::vector<std::string>{"file:" + (folder / "auth.json").string()}))
        << folder;
  }
}

TEST_F(CodexSigninsTest, ListsCodexHomeFirst) {
  const auto home_file = put(dir_, "home/.codex/auth.json", "{}");
  const auto other_file = put(dir_, "other/auth.json", "{}");
  std::filesystem::create_directories(dir_.path() / "empty");
  {
    EnvGuard codex_home("CODEX_HOME", (dir_.path() / "other").string());
    EXPECT_EQ(list_codex_sources(), (std::vector<std::string>{"file:" + other_file.string(),
                                                              "file:" + home_file.string()}));
  }
  {
    EnvGuard codex_home("CODEX_HOME", (dir_.path() / "empty").string());
    EXPECT_EQ(list_codex_sources(), (std::vector<std::string>{"file:" + home_file.string()}));
  }
}

TEST_F(CodexSigninsTest, DiscoverKeepsWhatCanBeRead) {
  put(dir_, "home/.codex/auth.json", "{\"tokens\":{}}");
  const auto other_file = put(dir_, "other/auth.json", fixture("codex_auth.json"));
  EnvGuard codex_home("CODEX_HOME", (dir_.path() / "other").string());
  const auto found = discover_codex();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].source, "file:" + other_file.string());
  EXPECT_EQ(found[0].account_id, "7c9e6679-7425-40de-944b-e07fc1f90ae7");
}

}  // namespace
}  // namespace velmora

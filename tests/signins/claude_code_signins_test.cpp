#include "signins/claude_code_signins.hpp"

#include <gtest/gtest.h>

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

// Stands in for macOS's `security`: prints `dump.txt` for dump-keychain and `<service>.json` for
// find-generic-password -s <service> -w, records every call, and fails for anything else.
class FakeSecurity {
 public:
  explicit FakeSecurity(TempDir& dir) : dir_(dir) {
    const auto program =
        put(dir, "bin/security",
            "#!/bin/sh\n"
            "d=\"$(dirname \"$0\")\"\n"
            "printf '%s|' \"$@\" >> \"$d/calls\"; echo >> \"$d/calls\"\n"
            "echo 'noise on standard error' >&2\n"
            "if [ \"$1\" = dump-keychain ] && [ -f \"$d/dump.txt\" ]; then\n"
            "  cat \"$d/dump.txt\"; exit 0; fi\n"
            "if [ \"$1\" = find-generic-password ] && [ \"$2\" = -s ] && [ \"$4\" = -w ] "
            "&& [ -f \"$d/$3.json\" ]; then\n"
            "  cat \"$d/$3.json\"; echo; exit 0; fi\n"
            "exit 44\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    program_ = program.string();
  }

  const std::string& program() const { return program_; }
  void dump(std::string_view text) { put(dir_, "bin/dump.txt", text); }
  void item(const std::string& service, std::string_view password) {
    put(dir_, "bin/" + service + ".json", password);
  }
  std::string calls() const { return testing::read_text(dir_.path() / "bin/calls"); }

 private:
  TempDir& dir_;
  std::string program_;
};

class ClaudeCodeSigninsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  FakeSecurity security_{dir_};
  EnvGuard home_{"HOME", (dir_.path() / "home").string()};
  EnvGuard config_{"CLAUDE_CONFIG_DIR", std::nullopt};
};

struct DumpLine {
  const char* line;
  std::optional<std::string> service;
};

class DumpLineTest : public ::testing::TestWithParam<DumpLine> {};

TEST_P(DumpLineTest, Parses) {
  EXPECT_EQ(parse_keychain_dump_line(GetParam().line), GetParam().service);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DumpLineTest,
    ::testing::Values(
        DumpLine{R"(    "svce"<blob>="Claude Code-credentials")", "Claude Code-credentials"},
        DumpLine{"\t\"svce\"<blob>=\"Claude Code-credentials-work\"  \r",
                 "Claude Code-credentials-work"},
        DumpLine{R"("svce"<blob>="Claude Code-credentials "quoted"")",
                 R"(Claude Code-credentials "quoted")"},
        DumpLine{R"("svce"<blob>="Claude Code")", std::nullopt},
        DumpLine{R"("svce"<blob>="Other")", std::nullopt},
        DumpLine{
            R"("svce"<blob>=0x436C6175646520436F64652D63726564656E7469616C73  "Claude Code-credentials")",
            std::nullopt},
        DumpLine{R"("acct"<blob>="Claude Code-credentials")", std::nullopt},
        DumpLine{R"(0x00000007 <blob>="Claude Code-credentials")", std::nullopt},
        DumpLine{R"("svce"<blob>=")", std::nullopt}, DumpLine{R"("svce"<blob>="")", std::nullopt},
        DumpLine{R"("svce"<blob>="Claude Code-credentials)", std::nullopt},
        DumpLine{"", std::nullopt}));

TEST_F(ClaudeCodeSigninsTest, ListsKeychainServicesOnceAndSortedThenFiles) {
  security_.dump(fixture("keychain_dump.txt") +
                 "    \"svce\"<blob>=\"Claude Code-credentials\"\n"
                 "    \"svce\"<blob>=\"Claude Code-credentials-2f1a\"\n");
  const auto config_file = put(dir_, "config/.credentials.json", "{}");
  const auto home_file = put(dir_, "home/.claude/.credentials.json", "{}");
  EnvGuard config("CLAUDE_CONFIG_DIR", (dir_.path() / "config").string());
  EXPECT_EQ(list_claude_code_sources(security_.program()),
            (std::vector<std::string>{
                "keychain:Claude Code-credentials", "keychain:Claude Code-credentials-2f1a",
                "file:" + config_file.string(), "file:" + home_file.string()}));
  EXPECT_EQ(security_.calls(), "dump-keychain|\n");
}

TEST_F(ClaudeCodeSigninsTest, WithoutTheKeychainToolOnlyFilesAreListed) {
  const auto home_file = put(dir_, "home/.claude/.credentials.json", "{}");
  const auto not_executable = put(dir_, "plain/security", "#!/bin/sh\necho '\"svce\"<blob>=x'\n");
  for (const std::string& program :
       {security_.program(), std::string(kSecurityProgram),
        (dir_.path() / "no-such-program").string(), not_executable.string(),
        not_executable.parent_path().string()}) {
    EXPECT_EQ(list_claude_code_sources(program),
              (std::vector<std::string>{"file:" + home_file.string()}));
  }
}

TEST_F(ClaudeCodeSigninsTest, FilesThatAreNotRegularFilesAreNotSources) {
  security_.dump(R"("svce"<blob>="Claude Code-credentials")");
  std::filesystem::create_directories(dir_.path() / "home/.claude/.credentials.json");
  EnvGuard config("CLAUDE_CONFIG_DIR", (dir_.path() / "missing").string());
  EXPECT_EQ(list_claude_code_sources(security_.program()),
            (std::vector<std::string>{"keychain:Claude Code-credentials"}));
}

TEST_F(ClaudeCodeSigninsTest, TheSameFileFromBothPlacesIsListedTwice) {
  const auto home_file = put(dir_, "home/.claude/.credentials.json", "{}");
  EnvGuard config("CLAUDE_CONFIG_DIR", (dir_.path() / "home/.claude/").string());
  const auto sources = list_claude_code_sources(security_.program());
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0], "file:" + (dir_.path() / "home/.claude/.credentials.json").string());
  EXPECT_EQ(sources[1], "file:" + home_file.string());
}

TEST_F(ClaudeCodeSigninsTest, ReadsAFileSource) {
  const auto file = put(dir_, "home/.claude/.credentials.json", fixture("claude_credentials.json"));
  const std::string source = "file:" + file.string();
  EXPECT_EQ(read_claude_code_source(source, security_.program()),
            (ClaudeCodeCred{source, "sk-ant-oat01-EXAMPLEaccess", 1765596000}));
}

TEST_F(ClaudeCodeSigninsTest, ReadsAKeychainSourceWithItsTrailingLineFeed) {
  security_.item("Claude Code-credentials-work", fixture("claude_credentials.json"));
  EXPECT_EQ(read_claude_code_source("keychain:Claude Code-credentials-work", security_.program()),
            (ClaudeCodeCred{"keychain:Claude Code-credentials-work", "sk-ant-oat01-EXAMPLEaccess",
                            1765596000}));
  EXPECT_EQ(security_.calls(), "find-generic-password|-s|Claude Code-credentials-work|-w|\n");
}

TEST_F(ClaudeCodeSigninsTest, UnreadableSourcesGiveNone) {
  security_.item("Claude Code-credentials", "not json");
  put(dir_, "bad-utf8.json", "{\"claudeAiOauth\":{\"accessToken\":\"a\xFF\"}}");
  put(dir_, "good.json", fixture("claude_credentials.json"));
  for (const std::string& source :
       {std::string("keychain:Claude Code-credentials"), std::string("keychain:Missing"),
        "file:" + (dir_.path() / "bad-utf8.json").string(),
        "file:" + (dir_.path() / "none.json").string(), "file:" + dir_.path().string(),
        "keychain" + (dir_.path() / "good.json").string(),
        "files:" + (dir_.path() / "good.json").string(),
        "FILE:" + (dir_.path() / "good.json").string()}) {
    EXPECT_EQ(read_claude_code_source(source, security_.program()), std::nullopt) << source;
  }
}

TEST_F(ClaudeCodeSigninsTest, DiscoverSkipsWhatCannotBeReadAndKeepsTheOrder) {
  security_.dump(
      "\"svce\"<blob>=\"Claude Code-credentials-b\"\n\"svce\"<blob>=\"Claude "
      "Code-credentials-a\"\n");
  security_.item("Claude Code-credentials-a", "garbage");
  security_.item("Claude Code-credentials-b",
                 R"({"claudeAiOauth":{"accessToken":"tb","expiresAt":1000}})");
  put(dir_, "home/.claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"tf"}})");
  const auto found = discover_claude_code(security_.program());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (ClaudeCodeCred{"keychain:Claude Code-credentials-b", "tb", 1}));
  EXPECT_EQ(found[1].access_token, "tf");
  EXPECT_EQ(found[1].expires_at, 0);
}

struct CredentialsCase {
  const char* name;
  const char* text;
  std::optional<std::int64_t> expires_at;  // none: the text gives no credential
  const char* access_token = "t";
};

class ParseCredentialsTest : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(ParseCredentialsTest, Reads) {
  const auto& c = GetParam();
  const auto cred = parse_claude_code_credentials("file:/x", c.text);
  if (!c.expires_at) {
    EXPECT_EQ(cred, std::nullopt);
    return;
  }
  ASSERT_TRUE(cred.has_value());
  EXPECT_EQ(*cred, (ClaudeCodeCred{"file:/x", c.access_token, *c.expires_at}));
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseCredentialsTest,
    ::testing::Values(
        CredentialsCase{"WholeMillis", R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1999}})",
                        1},
        CredentialsCase{"FractionalMillis",
                        R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1999.9}})", 1},
        CredentialsCase{"NegativeTruncatesTowardZero",
                        R"({"claudeAiOauth":{"accessToken":"t","expiresAt":-1500}})", -1},
        CredentialsCase{"MissingExpiry", R"({"claudeAiOauth":{"accessToken":"t"}})", 0},
        CredentialsCase{"TextExpiry", R"({"claudeAiOauth":{"accessToken":"t","expiresAt":"5000"}})",
                        0},
        CredentialsCase{"HugeExpiryClamps",
                        R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1e300}})", kMax},
        CredentialsCase{"HugeNegativeClamps",
                        R"({"claudeAiOauth":{"accessToken":"t","expiresAt":-1e300}})", kMin},
        CredentialsCase{"SurroundingWhiteSpace",
                        " \n{\"claudeAiOauth\":{\"accessToken\":\"t\"}}\n\n", 0},
        CredentialsCase{"EmptyToken", R"({"claudeAiOauth":{"accessToken":""}})", 0, ""},
        CredentialsCase{"NoToken", R"({"claudeAiOauth":{"expiresAt":1}})", std::nullopt},
        CredentialsCase{"NumberToken", R"({"claudeAiOauth":{"accessToken":5}})", std::nullopt},
        CredentialsCase{"OauthNotAnObject", R"({"claudeAiOauth":"t"})", std::nullopt},
        CredentialsCase{"TopLevelArray", R"([{"claudeAiOauth":{"accessToken":"t"}}])",
                        std::nullopt},
        CredentialsCase{"TrailingGarbage", R"({"claudeAiOauth":{"accessToken":"t"}} x)",
                        std::nullopt},
        CredentialsCase{"NotJson", "accessToken=t", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora

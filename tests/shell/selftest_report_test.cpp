// The self-test's whole report against loopback providers, with sign-ins shaped as the command-line
// tools leave them: credential files in the home directory and a stand-in keychain tool.

#include <gtest/gtest.h>

#include <sstream>

#include "base/async.hpp"
#include "platform/memory_credential_store.hpp"
#include "shell/selftest.hpp"
#include "support/env_guard.hpp"
#include "support/provider_endpoints.hpp"
#include "support/run_task.hpp"
#include "support/test_home.hpp"

namespace velmora {
namespace {

using testing::EnvGuard;
using testing::LoopbackServer;
using testing::provider_fixture;
using testing::provider_fixture_path;
using testing::TempDir;
using testing::TestHome;
using testing::write_text;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "every line ends with a line feed";
  return lines;
}

// The first 130 characters of the address the self-test builds for port 12345.
std::string expected_auth_url_detail(const LoopbackServer& server) {
  return (server.url("/cai/oauth/authorize") +
          "?code=true&client_id=9d1c250a-e61b-44d9-88ed-5944d1962f5e&response_type=code"
          "&redirect_uri=http%3A%2F%2Flocalhost%3A12345%2Fcallback&scope=")
      .substr(0, 130);
}

class SelftestReport : public ::testing::Test {
 protected:
  SelftestReport() : http_(testing::loopback_endpoints(server_)) {}

  // Runs the checks; the report's lines and whether every check passed.
  std::pair<std::vector<std::string>, bool> run(const std::string& security_program) {
    std::ostringstream out;
    SelftestServices services{http_, credentials_, security_program};
    const bool passed =
        testing::run_task(runtime_, write_selftest_report(std::move(services), out));
    return {lines_of(out.str()), passed};
  }

  TestHome home_;
  EnvGuard claude_config_{"CLAUDE_CONFIG_DIR", std::nullopt};
  EnvGuard codex_home_{"CODEX_HOME", std::nullopt};
  LoopbackServer server_;
  HttpClient http_;
  MemoryCredentialStore credentials_;
  TempDir scratch_;
  AsyncRuntime runtime_{2};
};

TEST_F(SelftestReport, ChecksEverySignInThatCanBeRead) {
  // Two keychain items, the first with the fixture's token, the second with another that the
  // provider turns away; a credentials file in CLAUDE_CONFIG_DIR that cannot be read; the
  // fixture's file in ~/.claude; the Codex sign-in in ~/.codex.
  const auto security = scratch_.path() / "security";
  write_text(security,
             "#!/bin/sh\n"
             "case \"$1 $3\" in\n"
             "  'dump-keychain '*) cat '" +
                 provider_fixture_path("keychain_dump.txt").string() +
                 "' ;;\n"
                 "  'find-generic-password Claude Code-credentials') cat '" +
                 provider_fixture_path("claude_credentials.json").string() +
                 "' ;;\n"
                 "  'find-generic-password Claude Code-credentials-2f1a') "
                 "echo '{\"claudeAiOauth\":{\"accessToken\":\"revoked\"}}' ;;\n"
                 "  *) exit 1 ;;\n"
                 "esac\n");
  std::filesystem::permissions(security, std::filesystem::perms::owner_all);
  const auto config = scratch_.path() / "claude-config";
  write_text(config / ".credentials.json", "{not json");
  const EnvGuard config_dir("CLAUDE_CONFIG_DIR", config.string());
  write_text(home_.home() / ".claude/.credentials.json",
             provider_fixture("claude_credentials.json"));
  write_text(home_.home() / ".codex/auth.json", provider_fixture("codex_auth.json"));

  // Claude answers only the access token of the credential file.
  const auto for_file_token = [](std::string fixture) {
    return [fixture = std::move(fixture)](const httplib::Request& request,
                                          httplib::Response& response) {
      const bool known =
          request.get_header_value("Authorization") == "Bearer sk-ant-oat01-EXAMPLEaccess";
      response.status = known ? 200 : 401;
      response.set_content(known ? provider_fixture(fixture) : "{}", "application/json");
    };
  };
  server_.handle("/api/oauth/profile", for_file_token("claude_profile.json"));
  server_.handle("/api/oauth/usage", for_file_token("claude_usage_limits.json"));
  server_.answer("/backend-api/codex/usage", 200, provider_fixture("codex_usage.json"));

  const auto [lines, passed] = run(security.string());

  const std::string claude_pass =
      "PASS CLAUDE_CODE lan@example.com | lan@example.com's Organization | "
      R"(["Phiên 5 giờ 61.0%", "Tuần 44.0%", "Tuần · Opus 12.5%"] | )"
      R"x(gifts=["Quà cuối năm (usable=true)", "Quà tuần trước (usable=false)"])x";
  const std::string home = home_.home().string();
  const std::vector<std::string> expected{
      R"(CC sources: ["keychain:Claude Code-credentials", "keychain:Claude Code-credentials-2f1a", )"
      R"("file:)" +
          config.string() + R"(/.credentials.json", "file:)" + home +
          R"(/.claude/.credentials.json"])",
      claude_pass,
      "FAIL CLAUDE_CODE keychain:Claude Code-credentials-2f1a: Some(Unauthorized) "
      "Some(Unauthorized)",
      claude_pass,
      R"(Codex sources: ["file:)" + home + R"(/.codex/auth.json"])",
      R"(PASS CODEX minh@example.com | ChatGPT Plus | ["Phiên 5 giờ 27.0%", "Tuần 4.0%"] | )"
      "🎟️ Còn 2 lượt reset giới hạn tự động",
      "PASS AUTH_URL " + expected_auth_url_detail(server_),
      R"(PASS CALLBACK_SERVER Some(Code { code: "SELFTEST", state: Some("xyz") }))",
      "PASS VAULT Ok(())",
      "SELFTEST FAILED",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(passed);
  EXPECT_EQ(credentials_.size(), 0u) << "the vault item is gone again";
}

TEST_F(SelftestReport, WithoutSignInsOnlyTheFixedChecksCount) {
  const auto [lines, passed] = run((scratch_.path() / "no-security").string());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "CC sources: []",
                "Codex sources: []",
                "PASS AUTH_URL " + expected_auth_url_detail(server_),
                R"(PASS CALLBACK_SERVER Some(Code { code: "SELFTEST", state: Some("xyz") }))",
                "PASS VAULT Ok(())",
                "SELFTEST OK",
            }));
  EXPECT_TRUE(passed);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SelftestReport, AVaultThatCannotBeWrittenFailsItsLine) {
  credentials_.set_unavailable("keyring locked");
  const auto [lines, passed] = run((scratch_.path() / "no-security").string());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], R"(FAIL VAULT Err("Không lưu được token: keyring locked"))");
  EXPECT_EQ(lines[5], "SELFTEST FAILED");
  EXPECT_FALSE(passed);
}

}  // namespace
}  // namespace velmora

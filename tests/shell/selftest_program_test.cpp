// `velmora --selftest` as a user runs it: the built program in a process of its own, without a
// display, with a home of its own and the providers on a loopback server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/loopback_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::FinishedProgram;
using testing::LoopbackServer;
using testing::provider_fixture;
using testing::provider_fixture_path;
using testing::read_text;
using testing::run_program;
using testing::TempDir;
using testing::write_text;

// scripts/test runs the tests inside a private session with an unlocked keyring and says so
// through VELMORA_TEST_SESSION.
bool in_test_session() {
  // Only the variable's presence counts; any value, even an empty one, enables the session test.
  return std::getenv("VELMORA_TEST_SESSION") != nullptr;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Splits on newlines, so output ending in a newline yields no trailing empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

class SelftestProgram : public ::testing::Test {
 protected:
  // Writes both providers' credential files into the scratch home and makes the loopback server
  // answer the profile, Claude usage and Codex usage routes with fixture bodies.
  SelftestProgram() {
    write_text(home() / ".claude/.credentials.json", provider_fixture("claude_credentials.json"));
    write_text(home() / ".codex/auth.json", provider_fixture("codex_auth.json"));
    server_.answer("/api/oauth/profile", 200, provider_fixture("claude_profile.json"));
    server_.answer("/api/oauth/usage", 200, provider_fixture("claude_usage_limits.json"));
    server_.answer("/backend-api/codex/usage", 200, provider_fixture("codex_usage.json"));
  }

  std::filesystem::path home() const { return scratch_.path() / "home"; }

  // No DISPLAY and no WAYLAND_DISPLAY: the program runs as on a machine without a desktop.
  std::vector<std::string> base_environment() const {
    // A minimal environment: PATH, the scratch home, and the provider base URLs redirected to the
    // loopback server. Sanitizer options are copied only when set.
    std::vector<std::string> env{
        "HOME=" + home().string(),
        "PATH=/usr/bin:/bin",
        "VELMORA_CLAUDE_API_BASE=" + server_.url(),
        "VELMORA_CODEX_USAGE_URL=" + server_.url("/backend-api/codex/usage"),
    };
    // The sanitizer build reports through these.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const auto value = environment(name)) {
        env.push_back(std::string(name) + "=" + *value);
      }
    }
    return env;
  }

  FinishedProgram run_selftest(const std::vector<std::string>& env) {
    // The program runs with the scratch directory as its working directory and only the given
    // environment.
    return run_program({VELMORA_PROGRAM, "--selftest"}, env, scratch_.path());
  }

  // The lines up to the VAULT line, which are the same with and without a Secret Service.
  std::vector<std::string> expected_lines_before_vault() const {
    const std::string home_text = home().string();
    // Six lines in order: the Claude Code sources, its check, the Codex sources, its check, the
    // truncated authorize URL and the callback check.
    return {
        R"(CC sources: ["file:)" + home_text + R"(/.claude/.credentials.json"])",
        "PASS CLAUDE_CODE lan@example.com | lan@example.com's Organization | "
        R"(["Phiên 5 giờ 61.0%", "Tuần 44.0%", "Tuần · Opus 12.5%"] | )"
        R"x(gifts=["Quà cuối năm (usable=true)", "Quà tuần trước (usable=false)"])x",
        R"(Codex sources: ["file:)" + home_text + R"(/.codex/auth.json"])",
        R"(PASS CODEX minh@example.com | ChatGPT Plus | ["Phiên 5 giờ 27.0%", "Tuần 4.0%"] | )"
        "🎟️ Còn 2 lượt reset giới hạn tự động",
        "PASS AUTH_URL https://claude.com/cai/oauth/authorize?code=true&client_id=9d1c250a-e61b-"
        "44d9-88ed-5944d1962f5e&response_type=code&redirect_uri=ht",
        R"(PASS CALLBACK_SERVER Some(Code { code: "SELFTEST", state: Some("xyz") }))",
    };
  }

  TempDir scratch_;
  LoopbackServer server_;
};

TEST_F(SelftestProgram, PassesWithTheSessionsSecretService) {
  if (!in_test_session()) {
    GTEST_SKIP() << "needs a desktop session with a Secret Service (run under scripts/session "
                    "with VELMORA_TEST_SESSION=1)";
  }
  auto env = base_environment();
  // Passing the session bus address and the runtime directory lets the program reach the session's
  // keyring.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
    if (const auto value = environment(name)) {
      env.push_back(std::string(name) + "=" + *value);
    }
  }

  const FinishedProgram finished = run_selftest(env);

  auto expected = expected_lines_before_vault();
  expected.push_back("PASS VAULT Ok(())");
  expected.push_back("SELFTEST OK");
  EXPECT_EQ(lines_of(finished.out), expected);
  EXPECT_EQ(finished.err, "");
  EXPECT_EQ(finished.status, 0);
}

TEST_F(SelftestProgram, FailsTheVaultLineWithoutASecretService) {
  auto env = base_environment();
  // The bus address points at a socket path that is never created, so the token store cannot be
  // reached.
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch_.path() / "no-bus").string());

  const FinishedProgram finished = run_selftest(env);

  const auto lines = lines_of(finished.out);
  const auto before = expected_lines_before_vault();
  // Eight lines are expected: the six shared ones, the failing VAULT line and the final SELFTEST
  // FAILED.
  ASSERT_EQ(lines.size(), before.size() + 2) << finished.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), before);
  const std::string vault_prefix = R"(FAIL VAULT Err("Không lưu được token: )";
  EXPECT_TRUE(lines[6].starts_with(vault_prefix) && lines[6].ends_with("\")")) << lines[6];
  // The error must carry more than the prefix and the closing quote and parenthesis, meaning the
  // store's own reason is included.
  EXPECT_GT(lines[6].size(), vault_prefix.size() + 2) << "the store says why";
  EXPECT_EQ(lines[7], "SELFTEST FAILED");
  EXPECT_EQ(finished.err, "");
  // A failed check ends the process with status 1, with nothing written to stderr.
  EXPECT_EQ(finished.status, 1);
}

}  // namespace
}  // namespace velmora

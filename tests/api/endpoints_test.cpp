#include "api/endpoints.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velmora {
namespace {

Endpoints from(const std::map<std::string, std::string>& variables) {
  return endpoints_from([&](const std::string& name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

TEST(Endpoints, DefaultsAreTheRealServices) {
  const Endpoints e = from({});
  EXPECT_EQ(e.claude_api_base, "https://api.anthropic.com");
  EXPECT_EQ(e.claude_token_url, "https://platform.claude.com/v1/oauth/token");
  EXPECT_EQ(e.claude_authorize_url, "https://claude.com/cai/oauth/authorize");
  EXPECT_EQ(e.codex_usage_url, "https://chatgpt.com/backend-api/codex/usage");
  EXPECT_EQ(e.claude_status_url, "https://status.claude.com/api/v2/status.json");
  EXPECT_EQ(e.codex_status_url, "https://status.openai.com/api/v2/status.json");
  EXPECT_EQ(e.update_manifest_url, "https://releases.velmora.app/latest.json");
  EXPECT_EQ(e.oauth_client_id, "9d1c250a-e61b-44d9-88ed-5944d1962f5e");
}

TEST(Endpoints, EachVariableReplacesItsAddressWithALoopbackOne) {
  const Endpoints e = from({{"VELMORA_CLAUDE_API_BASE", "http://127.0.0.1:8001"},
                            {"VELMORA_CLAUDE_TOKEN_URL", "http://localhost:8002/v1/oauth/token"},
                            {"VELMORA_CLAUDE_AUTHORIZE_URL", "http://[::1]:8003/authorize"},
                            {"VELMORA_CODEX_USAGE_URL", "http://127.0.0.1:8004/u?x=1"},
                            {"VELMORA_CLAUDE_STATUS_URL", "http://127.0.0.1:8005/s"},
                            {"VELMORA_CODEX_STATUS_URL", "http://127.0.0.1:8006/s"},
                            {"VELMORA_UPDATE_MANIFEST_URL", "http://127.0.0.1:8007/latest.json"}});
  EXPECT_EQ(e.claude_api_base, "http://127.0.0.1:8001");
  EXPECT_EQ(e.claude_token_url, "http://localhost:8002/v1/oauth/token");
  EXPECT_EQ(e.claude_authorize_url, "http://[::1]:8003/authorize");
  EXPECT_EQ(e.codex_usage_url, "http://127.0.0.1:8004/u?x=1");
  EXPECT_EQ(e.claude_status_url, "http://127.0.0.1:8005/s");
  EXPECT_EQ(e.codex_status_url, "http://127.0.0.1:8006/s");
  EXPECT_EQ(e.update_manifest_url, "http://127.0.0.1:8007/latest.json");
  EXPECT_EQ(e.oauth_client_id, "9d1c250a-e61b-44d9-88ed-5944d1962f5e");
}

class NonLoopbackTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NonLoopbackTest, IsIgnored) {
  EXPECT_FALSE(is_loopback_url(GetParam()));
  EXPECT_EQ(from({{"VELMORA_CLAUDE_API_BASE", GetParam()}}).claude_api_base,
            "https://api.anthropic.com");
}

INSTANTIATE_TEST_SUITE_P(
    Values, NonLoopbackTest,
    ::testing::Values("https://evil.example", "http://evil.example:80", "https://127.0.0.1:8443",
                      "http://127.0.0.1", "http://127.0.0.1:80@evil.example/",
                      "http://user:pw@127.0.0.1:80/", "http://127.0.0.1.evil.example:80/",
                      "http://localhost.evil.example:80", "http://127.0.0.2:80/",
                      "http://0.0.0.0:80/", "http://[::2]:80/", "ftp://127.0.0.1:21/",
                      " http://127.0.0.1:80", "http://127.0.0.1:80/a b",
                      "http://127.0.0.1:80/\r\nX: 1", "HTTP://127.0.0.1:80", ""));

}  // namespace
}  // namespace velmora

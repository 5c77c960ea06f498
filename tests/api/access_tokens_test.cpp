#include "api/access_tokens.hpp"

#include <gtest/gtest.h>

#include "platform/memory_credential_store.hpp"
#include "store/vault.hpp"
#include "support/api_printers.hpp"
#include "support/loopback_server.hpp"
#include "support/provider_endpoints.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;
const std::string kTokenPath = "/v1/oauth/token";

class EnsureFreshTokenTest : public ::testing::Test {
 protected:
  EnsureFreshTokenTest() {
    Account web;
    web.id = "acc-web";
    Account claude_code;
    claude_code.id = "acc-cc";
    claude_code.claude_code_source = "file:" + credentials_file_.string();
    store_.accounts = {web, claude_code};
  }

  ApiResult<std::string> ensure(const std::string& id, bool force) {
    TokenSources sources{store_, vault_, client_};
    sources.security_program = (dir_.path() / "no-security").string();
    sources.clock = [] { return kNow; };
    return testing::run_task(runtime_, ensure_fresh_token(sources, id, force));
  }

  void store_tokens(std::int64_t expires_at) {
    ASSERT_TRUE(
        vault_write(vault_, "acc-web", Tokens{"old-access", "old-refresh", expires_at}).ok());
  }

  void claude_code_expiring_at_millis(std::int64_t millis) {
    testing::write_text(credentials_file_,
                        R"({"claudeAiOauth":{"accessToken":"cc-token","expiresAt":)" +
                            std::to_string(millis) + "}}");
  }

  testing::TempDir dir_;
  std::filesystem::path credentials_file_ = dir_.path() / ".claude/.credentials.json";
  testing::LoopbackServer server_;
  HttpClient client_{testing::loopback_endpoints(server_)};
  AsyncRuntime runtime_{2};
  Store store_;
  MemoryCredentialStore vault_;
};

TEST_F(EnsureFreshTokenTest, UsesAStoredTokenWithTwoMinutesLeft) {
  store_tokens(kNow + 120);
  const auto token = ensure("acc-web", false);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(*token, "old-access");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(EnsureFreshTokenTest, RefreshesWithLessThanTwoMinutesLeftAndStoresTheNewTokens) {
  store_tokens(kNow + 119);
  server_.answer(
      kTokenPath, 200,
      R"({"access_token":"new-access","refresh_token":"new-refresh","expires_in":28800})");
  const auto token = ensure("acc-web", false);
  ASSERT_TRUE(token.ok()) << api_error_text(token.error());
  EXPECT_EQ(*token, "new-access");
  EXPECT_EQ(vault_read(vault_, "acc-web"), (Tokens{"new-access", "new-refresh", kNow + 28800}));
  const auto request = server_.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_NE(request.body.find(R"("refresh_token":"old-refresh")"), std::string::npos);
  EXPECT_EQ(request.header_count("Authorization"), 0u);
}

TEST_F(EnsureFreshTokenTest, ForceRefreshesAFreshTokenAndKeepsTheRefreshTokenWhenNoneComes) {
  store_tokens(kNow + 5 * 3600);
  server_.answer(kTokenPath, 200, R"({"access_token":"new-access"})");
  const auto token = ensure("acc-web", true);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(*token, "new-access");
  EXPECT_EQ(vault_read(vault_, "acc-web"), (Tokens{"new-access", "old-refresh", kNow + 3600}));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(EnsureFreshTokenTest, WithoutAVaultItemTheSessionIsOverAndNothingIsSent) {
  EXPECT_TRUE(ensure("acc-web", true).error().is_unauthorized());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(EnsureFreshTokenTest, AnAccountNoLongerListedIsUnauthorizedWhateverItsSources) {
  store_tokens(kNow + 3600);
  claude_code_expiring_at_millis((kNow + 3600) * 1000);
  store_.accounts.clear();
  EXPECT_TRUE(ensure("acc-web", false).error().is_unauthorized());
  EXPECT_TRUE(ensure("acc-cc", false).error().is_unauthorized());
  EXPECT_TRUE(ensure("ACC-WEB", false).error().is_unauthorized());
}

struct RefusalCase {
  const char* name;
  int status;
  const char* body;
  ApiError expected;
};

class TokenEndpointFailureTest : public EnsureFreshTokenTest,
                                 public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TokenEndpointFailureTest, IsTheResultAndTheVaultKeepsItsTokens) {
  const auto& c = GetParam();
  store_tokens(kNow + 10);
  server_.answer(kTokenPath, c.status, c.body);
  const auto token = ensure("acc-web", false);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), c.expected);
  EXPECT_EQ(vault_read(vault_, "acc-web"), (Tokens{"old-access", "old-refresh", kNow + 10}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TokenEndpointFailureTest,
    ::testing::Values(RefusalCase{"BadRequest", 400, R"({"error":"invalid_grant"})",
                                  unauthorized_error()},
                      RefusalCase{"Unauthorized", 401, "{}", unauthorized_error()},
                      RefusalCase{"Forbidden", 403, "{}", unauthorized_error()},
                      RefusalCase{"RateLimited", 429, "slow", http_error(429, "slow")},
                      RefusalCase{"ServerError", 500, "", http_error(500, "")},
                      RefusalCase{"NoAccessToken", 200, R"({"refresh_token":"r"})",
                                  other_error("Không có access_token")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnsureFreshTokenTest, AnUnreachableTokenEndpointIsANetworkError) {
  store_tokens(kNow);
  Endpoints endpoints;
  endpoints.claude_token_url =
      "http://127.0.0.1:" + std::to_string(testing::refused_loopback_port()) + "/v1/oauth/token";
  HttpClient nowhere(endpoints);
  TokenSources sources{store_, vault_, nowhere};
  sources.clock = [] { return kNow; };
  const auto token = testing::run_task(runtime_, ensure_fresh_token(sources, "acc-web", false));
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(api_error_text(token.error()).rfind("Lỗi mạng: ", 0), 0u);
}

// Reads as the vault holds it, refuses every write.
class ReadOnlyVault final : public CredentialStore {
 public:
  explicit ReadOnlyVault(CredentialStore& inner) : inner_(inner) {}
  std::optional<std::string> get_password(std::string_view service,
                                          std::string_view account) override {
    return inner_.get_password(service, account);
  }
  Status set_password(std::string_view, std::string_view, std::string_view) override {
    return fail("locked");
  }
  Status delete_password(std::string_view, std::string_view) override { return fail("locked"); }

 private:
  CredentialStore& inner_;
};

TEST_F(EnsureFreshTokenTest, AVaultThatRefusesTheNewTokensGivesItsTextAndKeepsNothing) {
  store_tokens(kNow - 1);
  server_.answer(kTokenPath, 200, R"({"access_token":"new-access","refresh_token":"new-refresh"})");
  ReadOnlyVault read_only(vault_);
  TokenSources sources{store_, read_only, client_};
  sources.clock = [] { return kNow; };
  const auto token = testing::run_task(runtime_, ensure_fresh_token(sources, "acc-web", false));
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), other_error("Không lưu được token: locked"));
  EXPECT_EQ(vault_read(vault_, "acc-web")->access, "old-access");
}

TEST_F(EnsureFreshTokenTest, AClaudeCodeTokenIsUsedUntilItsLastSecond) {
  claude_code_expiring_at_millis(kNow * 1000);
  for (const bool force : {false, true}) {
    const auto token = ensure("acc-cc", force);
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(*token, "cc-token");
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(vault_.size(), 0u);
}

TEST_F(EnsureFreshTokenTest, AnExpiredClaudeCodeTokenAsksToOpenClaudeCode) {
  claude_code_expiring_at_millis((kNow - 1) * 1000);
  const auto token = ensure("acc-cc", true);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(api_error_text(token.error()),
            "Token Claude Code đã hết hạn. Mở Claude Code một lần để nó tự làm mới.");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(EnsureFreshTokenTest, AClaudeCodeSignInIsReadAgainAtEveryCall) {
  const auto gone = ensure("acc-cc", false);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(api_error_text(gone.error()),
            "Không còn phiên Claude Code của tài khoản này trên máy.");
  claude_code_expiring_at_millis((kNow + 60) * 1000);
  EXPECT_EQ(*ensure("acc-cc", false), "cc-token");
  testing::write_text(credentials_file_,
                      R"({"claudeAiOauth":{"accessToken":"renewed","expiresAt":1e15}})");
  EXPECT_EQ(*ensure("acc-cc", false), "renewed");
}

}  // namespace
}  // namespace velmora

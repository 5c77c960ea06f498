#include "api/claude_requests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "api/token_requests.hpp"
#include "support/api_printers.hpp"
#include "support/loopback_server.hpp"
#include "support/provider_endpoints.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::LoopbackServer;
using testing::run_task;
using ::testing::StartsWith;

std::string fixture(const std::string& name) {
  return testing::provider_fixture(name);
}

const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

class ClaudeRequestsTest : public ::testing::Test {
 protected:
  void expect_claude_headers(const testing::RecordedRequest& request) {
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(request.header("anthropic-beta"), "oauth-2025-04-20");
    EXPECT_EQ(request.header("User-Agent"), "claude-cli/2.1.337 (external, cli)");
  }

  LoopbackServer server_;
  HttpClient client_{testing::loopback_endpoints(server_)};
  AsyncRuntime runtime_{2};
};

TEST_F(ClaudeRequestsTest, ProfileRequestAndItsFourTexts) {
  server_.answer("/api/oauth/profile", 200, fixture("claude_profile.json"));
  const auto profile = run_task(runtime_, request_claude_profile(client_, "tok-1"));
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(*profile, (ClaudeProfile{"3f0c9a52-7d1e-4b8e-9c61-2a5d0e7b4f11", "lan@example.com",
                                     "lan@example.com's Organization",
                                     "a1b2c3d4-0000-4e5f-8a9b-112233445566"}));
  const auto request = server_.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/oauth/profile");
  expect_claude_headers(request);
}

TEST_F(ClaudeRequestsTest, ProfileFieldsOfAnotherTypeAreEmpty) {
  EXPECT_EQ(
      read_claude_profile(Json::parse(R"({"account":{"uuid":7},"organization":{"name":"Org"}})")),
      (ClaudeProfile{"", "", "Org", ""}));
  EXPECT_EQ(read_claude_profile(Json::object()), ClaudeProfile{});
  EXPECT_EQ(read_claude_profile(Json::parse(R"([{"account":1}])")), ClaudeProfile{});
  EXPECT_EQ(read_claude_profile(Json::parse(R"({"account":{"email":null}})")), ClaudeProfile{});
}

TEST_F(ClaudeRequestsTest, AFailedProfileRequestPassesItsErrorOn) {
  server_.answer("/api/oauth/profile", 401, "{}");
  const auto profile = run_task(runtime_, request_claude_profile(client_, "tok-1"));
  ASSERT_FALSE(profile.ok());
  EXPECT_TRUE(profile.error().is_unauthorized());
}

TEST_F(ClaudeRequestsTest, UsageRequestGivesTheAnswerUnchanged) {
  const std::string body = fixture("claude_usage_flat.json");
  server_.answer("/api/oauth/usage", 200, body);
  const auto usage = run_task(runtime_, request_claude_usage(client_, "tok-1"));
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(*usage, Json::parse(body));
  const auto request = server_.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/oauth/usage?at_wall=1&cedar_ember=1&skip_spend=1");
  expect_claude_headers(request);
}

TEST_F(ClaudeRequestsTest, AFreeResetClaimSendsTheProgramAlone) {
  const std::string path =
      "/api/organizations/a1b2c3d4-0000-4e5f-8a9b-112233445566/reset_rate_limits";
  server_.answer(path, 200, R"({"result":"ok","resets_left":0})");
  const auto answer = run_task(
      runtime_, request_limit_reset(client_, "tok-1", "a1b2c3d4-0000-4e5f-8a9b-112233445566",
                                    "juniper_tide", std::nullopt));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["result"], "ok");
  const auto request = server_.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, path);
  EXPECT_EQ(request.body, R"({"program":"juniper_tide"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  expect_claude_headers(request);
}

TEST_F(ClaudeRequestsTest, EachGiftClaimCarriesANewRequestId) {
  const std::string path = "/api/organizations/org-1/reset_rate_limits";
  server_.answer(path, 200, "{}");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        run_task(runtime_, request_limit_reset(client_, "tok-1", "org-1", "cedar_ember", "grant_7"))
            .ok());
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& request : requests) {
    const std::regex form(
        R"re(^\{"grant_id":"grant_7","program":"cedar_ember","request_id":"([^"]+)"\}$)re");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(request.body, match, form)) << request.body;
    EXPECT_TRUE(std::regex_match(match[1].str(), kUuidV4)) << match[1];
    ids.push_back(match[1]);
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(ClaudeRequestsTest, TheOrganisationIsOnePathSegment) {
  EXPECT_EQ(claim_path("a1b2c3d4-0000-4e5f-8a9b-112233445566"),
            "/api/organizations/a1b2c3d4-0000-4e5f-8a9b-112233445566/reset_rate_limits");
  EXPECT_EQ(
      claim_path("../../v1/oauth/token?x=1#y"),
      "/api/organizations/%2E%2E%2F%2E%2E%2Fv1%2Foauth%2Ftoken%3Fx%3D1%23y/reset_rate_limits");
  EXPECT_EQ(claim_path(".."), "/api/organizations/%2E%2E/reset_rate_limits");
  EXPECT_EQ(claim_path("ổ g"), "/api/organizations/%E1%BB%95%20g/reset_rate_limits");

  server_.answer("/v1/oauth/token", 200, R"({"access_token":"stolen"})");
  const auto answer = run_task(
      runtime_,
      request_limit_reset(client_, "tok-1", "../../v1/oauth/token", "juniper_tide", std::nullopt));
  EXPECT_FALSE(answer.ok());
  EXPECT_EQ(server_.last_request().target,
            "/api/organizations/%2E%2E%2F%2E%2E%2Fv1%2Foauth%2Ftoken/reset_rate_limits");
}

TEST_F(ClaudeRequestsTest, AnAccessTokenThatCannotBeAHeaderFailsBeforeSending) {
  const auto usage = run_task(runtime_, request_claude_usage(client_, "tok\r\nX-Evil: 1"));
  ASSERT_FALSE(usage.ok());
  const std::string text = api_error_text(usage.error());
  EXPECT_THAT(text, StartsWith("Lỗi mạng: "));
  EXPECT_EQ(text.find("X-Evil"), std::string::npos);
  EXPECT_EQ(api_error_debug(usage.error()).find("X-Evil"), std::string::npos);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ClaudeRequestsTest, RefreshRequestBodyAndHeaders) {
  server_.answer("/v1/oauth/token", 200, fixture("token_answer.json"));
  const auto answer = run_task(runtime_, send_refresh_request(client_, "ref-1"));
  ASSERT_TRUE(answer.ok());
  const auto request = server_.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/oauth/token");
  EXPECT_EQ(
      request.body,
      R"({"client_id":"9d1c250a-e61b-44d9-88ed-5944d1962f5e","grant_type":"refresh_token",)"
      R"("refresh_token":"ref-1","scope":"user:profile user:inference user:sessions:claude_code"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header_count("Authorization"), 0u);
  EXPECT_EQ(request.header_count("anthropic-beta"), 0u);
  EXPECT_EQ(request.header("User-Agent"), "claude-cli/2.1.337 (external, cli)");
}

TEST_F(ClaudeRequestsTest, CodeExchangeBody) {
  server_.answer("/v1/oauth/token", 200, fixture("token_answer.json"));
  ASSERT_TRUE(
      run_task(runtime_,
               send_code_exchange(client_, CodeExchange{"c0de", "verif",
                                                        "http://localhost:5/callback", "st\"ate"}))
          .ok());
  const auto request = server_.last_request();
  EXPECT_EQ(
      request.body,
      R"({"client_id":"9d1c250a-e61b-44d9-88ed-5944d1962f5e","code":"c0de","code_verifier":"verif",)"
      R"("grant_type":"authorization_code","redirect_uri":"http://localhost:5/callback",)"
      R"("state":"st\"ate"})");
  EXPECT_EQ(request.header_count("Authorization"), 0u);
  EXPECT_EQ(request.header_count("anthropic-beta"), 0u);
}

// A token endpoint that redirects elsewhere: libcurl would send the same POST, tokens and all,
// to the host a 307 or 308 names. The redirect is an error with its status instead.
TEST_F(ClaudeRequestsTest, TokenRequestsFollowNoRedirect) {
  LoopbackServer elsewhere;
  elsewhere.answer("/v1/oauth/token", 200, fixture("token_answer.json"));
  for (const int status : {307, 308, 302}) {
    SCOPED_TRACE(status);
    server_.handle("/v1/oauth/token", [&](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(elsewhere.url("/v1/oauth/token"), status);
      response.set_content("moved", "text/plain");
    });
    const auto refresh =
        run_task(runtime_, send_refresh_request(client_, "sk-ant-ort01-own-refresh"));
    const auto exchange = run_task(
        runtime_, send_code_exchange(client_, CodeExchange{"code-from-the-callback", "verifier-43",
                                                           "http://localhost:5/callback", "st"}));
    for (const auto* result : {&refresh, &exchange}) {
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error(), http_error(static_cast<std::uint16_t>(status), "moved"));
      EXPECT_EQ(api_error_text(result->error()), "Lỗi HTTP " + std::to_string(status) + ": moved");
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

struct TokenCase {
  const char* name;
  const char* answer;
  std::optional<std::string> previous_refresh;
  std::optional<Tokens> expected;  // none: "Không có access_token"
};

class ParseTokenResponseTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ParseTokenResponseTest, Reads) {
  const auto& c = GetParam();
  const auto tokens = parse_token_response(Json::parse(c.answer), c.previous_refresh, 1000);
  if (c.expected) {
    ASSERT_TRUE(tokens.ok()) << api_error_text(tokens.error());
    EXPECT_EQ(*tokens, *c.expected);
  } else {
    ASSERT_FALSE(tokens.ok());
    EXPECT_EQ(tokens.error(), other_error("Không có access_token"));
  }
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Answers, ParseTokenResponseTest,
    ::testing::Values(
        TokenCase{"Full", R"({"access_token":"a","refresh_token":"r2","expires_in":28800})", "r1",
                  Tokens{"a", "r2", 29800}},
        TokenCase{"KeepsTheRefreshTokenSent", R"({"access_token":"a","expires_in":60})", "r1",
                  Tokens{"a", "r1", 1060}},
        TokenCase{"CodeExchangeWithoutRefresh", R"({"access_token":"a","refresh_token":null})",
                  std::nullopt, Tokens{"a", "", 4600}},
        TokenCase{"FractionalLifetime", R"({"access_token":"a","expires_in":3600.5})", "r",
                  Tokens{"a", "r", 4600}},
        TokenCase{"TextLifetime", R"({"access_token":"a","expires_in":"3600"})", "r",
                  Tokens{"a", "r", 4600}},
        TokenCase{"NegativeLifetime", R"({"access_token":"a","expires_in":-5})", "r",
                  Tokens{"a", "r", 995}},
        TokenCase{"LifetimeBeyond64Bits",
                  R"({"access_token":"a","expires_in":9223372036854775808})", "r",
                  Tokens{"a", "r", 4600}},
        TokenCase{"HugeLifetimeSaturates",
                  R"({"access_token":"a","expires_in":9223372036854775807})", "r",
                  Tokens{"a", "r", kMax}},
        TokenCase{"EmptyAccessToken", R"({"access_token":""})", "r", Tokens{"", "r", 4600}},
        TokenCase{"NullAccessToken", R"({"access_token":null,"refresh_token":"r2"})", "r",
                  std::nullopt},
        TokenCase{"NumberAccessToken", R"({"access_token":5})", "r", std::nullopt},
        TokenCase{"NotAnObject", R"(["access_token"])", "r", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseTokenResponse, CountsFromNow) {
  const std::int64_t before = now_secs();
  const auto tokens = parse_token_response(Json::parse(R"({"access_token":"a"})"), std::nullopt);
  ASSERT_TRUE(tokens.ok());
  EXPECT_GE(tokens->expires_at, before + 3600);
  EXPECT_LE(tokens->expires_at, now_secs() + 3600);
}

}  // namespace
}  // namespace velmora

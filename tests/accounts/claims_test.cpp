// Limit-reset claims through the `claim_gift` command, as the popup's claim button sends it.

#include "accounts/claims.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/provider_world.hpp"
#include "support/secret_pieces.hpp"

namespace velmora {
namespace {

using testing::claude_usage_at;
using testing::eventually;
using testing::kTokenPath;
using testing::kUsagePath;
using testing::ProviderWorld;

constexpr const char* kClaimPath = "/api/organizations/org-u-lan/reset_rate_limits";

struct MessageCase {
  const char* answer;  // the service's answer; none: `failure` is the outcome
  std::optional<ApiError> failure;
  const char* message;
};

TEST(ClaimMessage, NamesEachOutcome) {
  const std::vector<MessageCase> cases{
      {R"({"result":"reset","resets_left":2})", {}, "Đã reset giới hạn. Còn 2 lượt."},
      {R"({"result":"reset","resets_left":0})", {}, "Đã reset giới hạn. Còn 0 lượt."},
      {R"({"result":"reset","resets_left":-1})", {}, "Đã reset giới hạn. Còn -1 lượt."},
      {R"({"result":"reset"})", {}, "Đã reset giới hạn."},
      {R"({"result":"reset","resets_left":2.5})", {}, "Đã reset giới hạn."},
      {R"({"result":"reset","resets_left":"2"})", {}, "Đã reset giới hạn."},
      {R"({"result":"reset","resets_left":18446744073709551615})", {}, "Đã reset giới hạn."},
      {R"({"result":"cooldown"})", {}, "Đang trong thời gian chờ, thử lại sau."},
      {R"({"result":"ineligible"})", {}, "Tài khoản không đủ điều kiện nhận."},
      {R"({"result":"not_limited"})", {}, "Chưa cần dùng: giới hạn hiện chưa chạm ngưỡng."},
      {R"({"result":"already_used"})", {}, "Quà này đã được dùng."},
      {R"({"result":"Reset"})", {}, "Không nhận được (Reset)."},
      {R"({})", {}, "Không nhận được ()."},
      {R"({"result":"error","reason":"busy"})", {}, "Không nhận được (error, busy)."},
      {R"({"result":7,"reason":3})", {}, "Không nhận được ()."},
      {R"([])", {}, "Không nhận được ()."},
      {nullptr, http_error(429, "{}"),
       "Không nhận được: Đang bị giới hạn tần suất hỏi hạn mức (không phải anh hết quota). App "
       "sẽ tự thử lại."},
      {nullptr, unauthorized_error(),
       "Không nhận được: Phiên đăng nhập hết hiệu lực, hãy xóa và đăng nhập lại tài khoản này."},
  };
  for (const auto& [answer, failure, message] : cases) {
    const ApiResult<Json> outcome =
        answer ? ApiResult<Json>(Json::parse(answer)) : ApiResult<Json>(*failure);
    EXPECT_EQ(claim_message(outcome), message) << (answer ? answer : "failure");
  }
}

class ClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.add_browser_account("u-lan", "lan@example.com",
                               {"tok-lan", "ref-lan", world_.now_secs() + 3600});
    world_.answer(kUsagePath, "tok-lan", 200, claude_usage_at(20));
  }

  CommandAnswer claim(const std::string& args) {
    return world_.harness().invoke("claim_gift", args);
  }
  Json card(const Json& state) { return state.at("accounts")[0]; }
  Json claim_body(std::size_t index) {
    return Json::parse(world_.requests(kClaimPath).at(index).body);
  }

  ProviderWorld world_;
};

TEST_F(ClaimTest, TheClaimShowsInFlightThenItsOutcomeAndARefresh) {
  world_.harness().start();
  world_.answer(kClaimPath, "tok-lan", 200, R"({"result":"reset","resets_left":2})");
  // The service holds the claim until the test has seen the in-flight state.
  std::promise<void> seen;
  auto release = seen.get_future().share();
  world_.set_request_hook([release](const httplib::Request& request) {
    if (request.path == kClaimPath) {
      release.wait_for(std::chrono::seconds(20));
    }
  });

  auto answer = world_.harness().desktop().invoke("popup", "claim_gift", R"({"id": "u-lan"})");
  ASSERT_TRUE(eventually([&] { return world_.harness().popup_states().size() == 1; }));
  const Json in_flight = card(world_.harness().popup_states()[0]);
  EXPECT_EQ(in_flight.at("claiming"), true);
  EXPECT_EQ(in_flight.at("message"), nullptr);
  EXPECT_TRUE(world_.requests(kUsagePath).empty());
  seen.set_value();

  const auto answered = testing::answer_of(std::move(answer));
  ASSERT_TRUE(answered.ok());
  EXPECT_TRUE(answered->is_null());
  const auto states = world_.harness().popup_states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(card(states[1]).at("claiming"), false);
  EXPECT_EQ(card(states[1]).at("message"), "Đã reset giới hạn. Còn 2 lượt.");
  EXPECT_EQ(card(states[1]).at("usage").at("session_percent"), 20.0) << "refreshed after";
  EXPECT_EQ(world_.requests(kUsagePath).size(), 1u);

  // No grant: the free reset, without a grant or request id.
  EXPECT_EQ(claim_body(0), Json::parse(R"({"program":"juniper_tide"})"));

  // The next claim clears the message while it is in flight; refreshes leave it alone.
  world_.set_request_hook(nullptr);
  world_.answer(kClaimPath, "tok-lan", 200, R"({"result":"cooldown"})");
  ASSERT_TRUE(claim(R"({"id": "u-lan", "grantId": "grant_01HZX8"})").ok());
  const auto later = world_.harness().popup_states();
  ASSERT_EQ(later.size(), 4u);
  EXPECT_EQ(card(later[2]).at("message"), nullptr);
  EXPECT_EQ(card(later[3]).at("message"), "Đang trong thời gian chờ, thử lại sau.");
  ASSERT_TRUE(world_.harness().invoke("refresh").ok());
  EXPECT_EQ(card(world_.harness().popup_states().back()).at("message"),
            "Đang trong thời gian chờ, thử lại sau.");

  const Json gift = claim_body(1);
  EXPECT_EQ(gift.at("program"), "cedar_ember");
  EXPECT_EQ(gift.at("grant_id"), "grant_01HZX8");
  EXPECT_EQ(gift.at("request_id").get<std::string>().size(), 36u);
  EXPECT_EQ(gift.size(), 3u);
}

TEST_F(ClaimTest, AClaimForNoAccountDoesNothing) {
  world_.harness().start();
  const auto answered = claim(R"({"id": "U-LAN", "grantId": null})");
  ASSERT_TRUE(answered.ok());
  EXPECT_TRUE(answered->is_null());
  EXPECT_TRUE(world_.harness().popup_states().empty());
  EXPECT_TRUE(world_.server().requests().empty());
}

TEST_F(ClaimTest, ARateLimitedClaimSetsNoBackOff) {
  world_.harness().start();
  world_.answer(kClaimPath, "tok-lan", 429, "{}");
  ASSERT_TRUE(claim(R"({"id": "u-lan"})").ok());
  const Json done = card(world_.harness().popup_states().back());
  EXPECT_EQ(done.at("message"),
            "Không nhận được: Đang bị giới hạn tần suất hỏi hạn mức (không phải anh hết quota). "
            "App sẽ tự thử lại.");
  EXPECT_EQ(done.at("error"), nullptr);
  EXPECT_EQ(world_.runtime("u-lan").backoff_until, 0);
  EXPECT_EQ(world_.requests(kUsagePath).size(), 1u) << "the refresh after it still asked";
}

TEST_F(ClaimTest, AnUnauthorizedClaimOfABrowserAccountIsSentOnceMoreWithANewToken) {
  world_.harness().start();
  world_.answer(kClaimPath, "tok-lan", 401, "{}");
  world_.answer(kTokenPath, "ref-lan", 200,
                R"({"access_token":"tok-new","refresh_token":"ref-new","expires_in":3600})");
  world_.answer(kClaimPath, "tok-new", 200, R"({"result":"reset"})");
  world_.answer(kUsagePath, "tok-new", 200, claude_usage_at(3));
  ASSERT_TRUE(claim(R"({"id": "u-lan", "grantId": "g-1"})").ok());
  EXPECT_EQ(world_.tokens_sent(kClaimPath), (std::vector<std::string>{"tok-lan", "tok-new"}));
  EXPECT_NE(claim_body(0).at("request_id"), claim_body(1).at("request_id"));
  EXPECT_EQ(card(world_.harness().popup_states().back()).at("message"), "Đã reset giới hạn.");
}

TEST(ClaimOfClaudeCode, AnUnauthorizedClaimIsNotRetried) {
  ProviderWorld world;
  const std::string source = world.claude_code_file("tok-cc", world.now_secs() + 600);
  world.add_account(
      {"u-lan", "lan@example.com", "Org", "org-u-lan", source, Provider::Claude, std::nullopt});
  world.answer(kClaimPath, "tok-cc", 401, "{}");
  world.answer(kUsagePath, "tok-cc", 200, claude_usage_at(20));
  world.harness().start();
  ASSERT_TRUE(world.harness().invoke("claim_gift", R"({"id": "u-lan"})").ok());
  EXPECT_EQ(world.requests(kClaimPath).size(), 1u);
  EXPECT_TRUE(world.requests(kTokenPath).empty());
  EXPECT_EQ(world.harness().popup_states().back().at("accounts")[0].at("message"),
            "Không nhận được: Phiên đăng nhập hết hiệu lực, hãy xóa và đăng nhập lại tài khoản "
            "này.");
}

// A claim's reason or a gift's that echoes the token shows none of it, whatever the status.
TEST(ClaimSecrets, AReasonThatEchoesTheTokenShowsNoneOfIt) {
  const std::string token = "cctok-Mp5Nq2Lw8Xe3Rt7Yb1Gu6Hv9";
  const std::string reason = "token " + token + " has no access to org-c";
  const std::string claim_answer = Json{{"result", "error"}, {"reason", reason}}.dump();
  const std::string usage_answer = Json{{"five_hour", {{"utilization", 20.0}}},
                                        {"cedar_ember",
                                         {{"eligible", true},
                                          {"grants",
                                           {{{"id", "grant_01HZX9"},
                                             {"label", "for " + token},
                                             {"resets_left", 1},
                                             {"usable_now", false},
                                             {"unavailable_reason", reason}}}}}}}
                                       .dump();
  const struct {
    int status;
    std::string message;
  } cases[] = {
      {200, "Không nhận được (error, token \u2026 has no access to org-c)."},
      {403,
       "Không nhận được: Lỗi HTTP 403: {\"reason\":\"token \u2026 has no access to "
       "org-c\",\"result\":\"error\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ProviderWorld world;
    world.add_browser_account(
        "u-lan", "lan@example.com",
        {token, "sk-ant-ort01-Hq3Zp8Vd2Lm6Xc1Rb7Nf4Wk9", world.now_secs() + 3600});
    world.answer(kClaimPath, token, c.status, claim_answer);
    world.answer(kUsagePath, token, 200, usage_answer);
    world.harness().start();

    ASSERT_TRUE(world.harness().invoke("claim_gift", R"({"id": "u-lan"})").ok());

    const Json card = world.harness().popup_states().back().at("accounts")[0];
    EXPECT_EQ(card.at("message"), c.message);
    const Json& gift = card.at("usage").at("gifts").at(0);
    EXPECT_EQ(gift.at("reason"), "token \u2026 has no access to org-c");
    EXPECT_EQ(gift.at("label"), "for \u2026");
    EXPECT_LT(testing::longest_piece(card.dump(), token), 12U) << card.dump();
  }
}

}  // namespace
}  // namespace velmora

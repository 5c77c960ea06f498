// One account's refresh as the user sees it: the card's usage and error, the notifications, and
// what reaches the providers.

#include "accounts/refresh_account.hpp"

#include <gtest/gtest.h>

#include "support/provider_world.hpp"
#include "support/secret_pieces.hpp"
#include "support/token_answers.hpp"

namespace velmora {
namespace {

using testing::claude_usage_at;
using testing::jwt_with_exp;
using testing::kCodexUsagePath;
using testing::kTokenPath;
using testing::kUsagePath;
using testing::longest_piece;
using testing::ProviderWorld;

constexpr const char* kSignInAgain =
    "Phiên đăng nhập hết hiệu lực, hãy xóa và đăng nhập lại tài khoản này.";
constexpr const char* kRateLimited =
    "Đang bị giới hạn tần suất hỏi hạn mức (không phải anh hết quota). App sẽ tự thử lại.";

class RefreshAccountTest : public ::testing::Test {
 protected:
  // A browser-signed-in account whose token has an hour left.
  void add_lan() {
    world_.add_browser_account("u-lan", "lan@example.com",
                               {"tok-lan", "ref-lan", world_.now_secs() + 3600});
  }

  void refresh(const std::string& id) {
    world_.app().runtime.run(refresh_account(world_.app(), id));
  }

  // The account's entry in a fresh snapshot; null when the snapshot has none.
  Json card(const std::string& id) {
    const auto state = world_.harness().invoke("get_state");
    EXPECT_TRUE(state.ok());
    for (const auto& account : state->at("accounts")) {
      if (account.at("id") == id) {
        return account;
      }
    }
    return nullptr;
  }

  std::vector<testing::Notification> notifications() {
    return world_.harness().desktop().notifications();
  }

  ProviderWorld world_;
};

struct AlertCase {
  std::uint8_t level_before;
  double percent;
  std::optional<std::string> notice;  // the body of the one notification, if any
  std::uint8_t level_after;
};

TEST_F(RefreshAccountTest, AlertsFollowTheThresholdTable) {
  add_lan();
  world_.harness().start();
  const std::string used = "lan@example.com: phiên 5 giờ đã dùng ";
  const std::string reset = "lan@example.com: phiên 5 giờ đã reset về ";
  const std::vector<AlertCase> cases{
      {0, 92, used + "92%", 90},
      {0, 97, used + "97%", 95},
      {90, 93, std::nullopt, 90},
      {90, 95, used + "95%", 95},
      {95, 92, std::nullopt, 95},
      {95, 40, std::nullopt, 95},
      {95, 9, reset + "9%", 0},
      {0, 3, std::nullopt, 0},
      // Rounded half away from zero before the comparison, held to 0..255.
      {0, 89.5, used + "90%", 90},
      {0, 89.4, std::nullopt, 0},
      {0, 300, used + "255%", 95},
      {90, -20, reset + "0%", 0},
      {90, 9.4, reset + "9%", 0},
      {90, 9.5, std::nullopt, 90},
  };
  for (const auto& [before, percent, notice, after] : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << int(before) << ", " << percent << " %");
    world_.with_store([&](Store& store) { store.runtime_mut("u-lan").alert_level = before; });
    world_.answer(kUsagePath, "tok-lan", 200, claude_usage_at(percent));
    const auto sent = notifications().size();

    refresh("u-lan");

    const auto now = notifications();
    if (notice) {
      ASSERT_EQ(now.size(), sent + 1);
      EXPECT_EQ(now.back().title, "Velmora");
      EXPECT_EQ(now.back().body, *notice);
    } else {
      EXPECT_EQ(now.size(), sent);
    }
    EXPECT_EQ(world_.runtime("u-lan").alert_level, after);
  }
}

TEST_F(RefreshAccountTest, AlertsOffKeepTheLevelThatLaterComparisonsStartFrom) {
  add_lan();
  world_.harness().start();
  world_.with_store([](Store& store) {
    store.settings.alerts = false;
    store.runtime_mut("u-lan").alert_level = 90;
  });
  world_.answer(kUsagePath, "tok-lan", 200, claude_usage_at(97));
  refresh("u-lan");
  EXPECT_TRUE(notifications().empty());
  EXPECT_EQ(world_.runtime("u-lan").alert_level, 90);

  world_.with_store([](Store& store) { store.settings.alerts = true; });
  world_.answer(kUsagePath, "tok-lan", 200, claude_usage_at(93));
  refresh("u-lan");
  EXPECT_TRUE(notifications().empty()) << "90 was announced before alerts went off";

  // A failure leaves the level alone too.
  world_.answer(kUsagePath, "tok-lan", 500, "{}");
  refresh("u-lan");
  EXPECT_EQ(world_.runtime("u-lan").alert_level, 90);
}

TEST_F(RefreshAccountTest, ARateLimitBacksOffForNinetySecondsFromTheStartOfTheCall) {
  add_lan();
  world_.harness().start();
  world_.answer(kUsagePath, "tok-lan", 200, claude_usage_at(40));
  refresh("u-lan");
  const Json good_view = world_.runtime("u-lan").usage.value();

  // The 429 takes five seconds to come.
  const std::int64_t started = world_.now_secs();
  world_.set_request_hook([&](const httplib::Request&) { world_.advance_secs(5); });
  world_.answer(kUsagePath, "tok-lan", 429, R"({"error":"rate_limited"})");
  refresh("u-lan");
  world_.set_request_hook(nullptr);
  EXPECT_EQ(world_.now_secs(), started + 5);
  EXPECT_EQ(card("u-lan").at("error"), kRateLimited);
  EXPECT_EQ(card("u-lan").at("usage"), good_view) << "the last good view stays";
  EXPECT_EQ(world_.runtime("u-lan").backoff_until, started + 90);

  world_.answer(kUsagePath, "tok-lan", 200, claude_usage_at(55));
  const auto asked = world_.requests(kUsagePath).size();
  world_.advance_secs(84);  // 89 s after the start of the failed call
  refresh("u-lan");
  EXPECT_EQ(world_.requests(kUsagePath).size(), asked) << "no request while backing off";
  EXPECT_EQ(card("u-lan").at("error"), kRateLimited);

  world_.advance_secs(1);  // 90 s after
  refresh("u-lan");
  EXPECT_EQ(world_.requests(kUsagePath).size(), asked + 1);
  EXPECT_EQ(card("u-lan").at("error"), nullptr);
  EXPECT_EQ(card("u-lan").at("usage").at("session_percent"), 55.0);
  EXPECT_EQ(world_.runtime("u-lan").backoff_until, 0);
}

// What an Unauthorized usage answer leads to, by kind of account.
TEST_F(RefreshAccountTest, ABrowserAccountRetriesOnceWithAForcedRefresh) {
  add_lan();
  world_.harness().start();
  world_.answer(kUsagePath, "tok-lan", 401, "{}");
  world_.answer(kTokenPath, "ref-lan", 200,
                R"({"access_token":"tok-new","refresh_token":"ref-new","expires_in":3600})");
  world_.answer(kUsagePath, "tok-new", 200, claude_usage_at(12));
  refresh("u-lan");
  EXPECT_EQ(world_.tokens_sent(kUsagePath), (std::vector<std::string>{"tok-lan", "tok-new"}));
  EXPECT_EQ(card("u-lan").at("error"), nullptr);
  EXPECT_EQ(card("u-lan").at("usage").at("session_percent"), 12.0);

  // Unauthorized again after the forced refresh: the user has to sign in again.
  world_.answer(kUsagePath, "tok-new", 401, "{}");
  world_.answer(kTokenPath, "ref-new", 200,
                R"({"access_token":"tok-3","refresh_token":"ref-3","expires_in":3600})");
  world_.answer(kUsagePath, "tok-3", 401, "{}");
  refresh("u-lan");
  EXPECT_EQ(world_.tokens_sent(kUsagePath),
            (std::vector<std::string>{"tok-lan", "tok-new", "tok-new", "tok-3"}));
  EXPECT_EQ(card("u-lan").at("error"), kSignInAgain);
}

TEST_F(RefreshAccountTest, AForcedRefreshThatTheServiceRefusesAsksToSignInAgain) {
  add_lan();
  world_.harness().start();
  world_.answer(kUsagePath, "tok-lan", 401, "{}");
  world_.answer(kTokenPath, "ref-lan", 400, R"({"error":"invalid_grant"})");
  refresh("u-lan");
  EXPECT_EQ(world_.requests(kUsagePath).size(), 1u);
  EXPECT_EQ(world_.requests(kTokenPath).size(), 1u);
  EXPECT_EQ(card("u-lan").at("error"), kSignInAgain);
}

TEST_F(RefreshAccountTest, AFailedTokenStepIsNotRetried) {
  world_.add_browser_account("u-lan", "lan@example.com",
                             {"tok-lan", "ref-lan", world_.now_secs() + 60});
  world_.harness().start();
  world_.answer(kTokenPath, "ref-lan", 503, "down");
  refresh("u-lan");
  EXPECT_EQ(world_.requests(kTokenPath).size(), 1u);
  EXPECT_TRUE(world_.requests(kUsagePath).empty());
  EXPECT_EQ(card("u-lan").at("error"), "Lỗi HTTP 503: down");
}

TEST_F(RefreshAccountTest, AClaudeCodeAccountIsNotRetriedNorReadAgain) {
  const std::string source =
      world_.claude_code_keychain("Claude Code-credentials", "tok-cc", world_.now_secs() + 600);
  world_.add_account(
      {"u-cc", "cc@example.com", "Org", "org-cc", source, Provider::Claude, std::nullopt});
  world_.harness().start();
  world_.answer(kUsagePath, "tok-cc", 401, "{}");
  refresh("u-cc");
  EXPECT_EQ(world_.requests(kUsagePath).size(), 1u);
  EXPECT_TRUE(world_.requests(kTokenPath).empty());
  EXPECT_EQ(world_.keychain_calls(),
            std::vector<std::string>{"find-generic-password|-s|Claude Code-credentials|-w"});
  EXPECT_EQ(card("u-cc").at("error"), kSignInAgain);
}

TEST_F(RefreshAccountTest, ACodexAccountReadsItsSignInAtEachRefresh) {
  const std::string token = jwt_with_exp(ProviderWorld::kStartSecs + 600);
  const std::string source = world_.codex_file(token, "acct-9");
  world_.add_account({"codex:acct-9", "minh@example.com", "ChatGPT Plus", "acct-9", std::nullopt,
                      Provider::Codex, source});
  world_.harness().start();
  world_.answer(kCodexUsagePath, token, 200,
                ProviderWorld::codex_usage("acct-9", "minh@example.com", 27));
  refresh("codex:acct-9");
  ASSERT_EQ(world_.requests(kCodexUsagePath).size(), 1u);
  const auto sent = world_.requests(kCodexUsagePath)[0];
  EXPECT_EQ(sent.header("chatgpt-account-id"), "acct-9");
  EXPECT_EQ(sent.header("user-agent"), "codex_cli_rs");
  EXPECT_EQ(card("codex:acct-9").at("usage").at("session_percent"), 27.0);
  EXPECT_EQ(card("codex:acct-9").at("error"), nullptr);

  // A token that runs out this second is still used; one second later it has expired, and the
  // refresh says so without a request.
  world_.advance_secs(600);
  refresh("codex:acct-9");
  EXPECT_EQ(world_.requests(kCodexUsagePath).size(), 2u);
  world_.advance_secs(1);
  refresh("codex:acct-9");
  EXPECT_EQ(world_.requests(kCodexUsagePath).size(), 2u);
  EXPECT_EQ(card("codex:acct-9").at("error"),
            "Token Codex đã hết hạn. Mở Codex một lần để nó tự làm mới.");

  // The sign-in is gone from the machine.
  std::filesystem::remove(world_.home().home() / ".codex" / "auth.json");
  refresh("codex:acct-9");
  EXPECT_EQ(card("codex:acct-9").at("error"), "Không còn phiên Codex trên máy.");
  EXPECT_EQ(card("codex:acct-9").at("usage").at("session_percent"), 27.0);
}

TEST_F(RefreshAccountTest, ACodexAccountWithoutASourceHasNoSignIn) {
  world_.add_account(
      {"codex:x", "x@example.com", "Codex", "x", std::nullopt, Provider::Codex, std::nullopt});
  world_.harness().start();
  refresh("codex:x");
  EXPECT_EQ(card("codex:x").at("error"), "Không còn phiên Codex trên máy.");
  EXPECT_TRUE(world_.server().requests().empty());
}

TEST_F(RefreshAccountTest, AnIdThatIsNoAccountLeavesAnEntryNoSnapshotShows) {
  world_.harness().start();
  refresh("ghost");
  EXPECT_EQ(world_.runtime("ghost").error, kSignInAgain);
  EXPECT_TRUE(world_.harness().invoke("get_state")->at("accounts").empty());
  EXPECT_TRUE(world_.server().requests().empty());
}

// A token answer that breaks off, or goes wrong, after the new tokens: the card tells that the
// answer could not be read, and no piece of any token of the exchange reaches the card, a file or
// standard error.
TEST(RefreshAccountSecrets, ABrokenTokenAnswerShowsNoToken) {
  const std::string old_access = "sk-ant-oat01-Old5Yt2Ju8Ki3Lo9Pa4Sd7Fg1";
  const std::string old_refresh = "sk-ant-ort01-Hq3Zp8Vd2Lm6Xc1Rb7Nf4Wk9";
  const std::string new_access = "sk-ant-oat01-Ge5Yt2Ju8Ki3Lo9Pa4Sd7Fg1";
  const std::string new_refresh = "newref-Tj2Fy7Ue4Ko9Ia1Zr6Cm8Sw3";
  for (const auto& c : testing::broken_token_answers(new_access, new_refresh)) {
    SCOPED_TRACE(c.name);
    ProviderWorld world;
    world.add_browser_account("u-lan", "lan@example.com",
                              {old_access, old_refresh, world.now_secs() + 60});
    world.harness().start();
    world.answer(kTokenPath, old_refresh, 200, c.body);

    ::testing::internal::CaptureStderr();
    world.app().runtime.run(refresh_account(world.app(), "u-lan"));
    const Json state = *world.harness().invoke("get_state");
    const std::string errors = ::testing::internal::GetCapturedStderr();

    const Json& error = state.at("accounts").at(0).at("error");
    ASSERT_TRUE(error.is_string());
    EXPECT_TRUE(error.get<std::string>().starts_with("Phản hồi không đọc được: ")) << error;
    const std::string shown =
        to_compact(state) + "\n" + errors + testing::files_under(world.home().home());
    EXPECT_LT(longest_piece(shown, {old_access, old_refresh, new_access, new_refresh}), 12U)
        << shown;
  }
}

}  // namespace
}  // namespace velmora

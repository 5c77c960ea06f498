// The refresh pass and the loop, through the `refresh` command and the setup hook.

#include "accounts/refresh_all.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <limits>

#include "accounts/refresh_loop.hpp"
#include "support/provider_world.hpp"

namespace velmora {
namespace {

using testing::claude_usage_at;
using testing::eventually;
using testing::kClaudeStatusPath;
using testing::kCodexStatusPath;
using testing::kUsagePath;
using testing::ProviderWorld;
using testing::read_text;

class RefreshAllTest : public ::testing::Test {
 protected:
  void add_account(const std::string& name, double percent) {
    const std::string token = "tok-" + name;
    world_.add_browser_account("u-" + name, name + "@example.com",
                               {token, "ref-" + name, world_.now_secs() + 3600});
    world_.answer(kUsagePath, token, 200, claude_usage_at(percent));
  }

  Json state() { return *world_.harness().invoke("get_state"); }
  std::string history() { return read_text(world_.home().data() / "history.json"); }
  std::vector<std::string> status_paths() {
    std::vector<std::string> paths;
    for (const auto& request : world_.server().requests()) {
      if (request.path == kClaudeStatusPath || request.path == kCodexStatusPath) {
        paths.push_back(request.path);
      }
    }
    return paths;
  }

  ProviderWorld world_;
};

TEST_F(RefreshAllTest, APassWithoutAccountsStillStoresTheDayAndPublishes) {
  world_.harness().start();
  const auto answer = world_.harness().invoke("refresh");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  // The answer came after the whole pass, the publish included.
  ASSERT_EQ(world_.harness().popup_states().size(), 1u);
  EXPECT_EQ(history(), R"({"2026-12-12":0.0})");
  EXPECT_EQ(status_paths(), (std::vector<std::string>{kClaudeStatusPath, kCodexStatusPath}));

  const Json published = world_.harness().popup_states().back();
  EXPECT_EQ(published.at("last_update"), ProviderWorld::kStartSecs);
  EXPECT_EQ(published.at("status"), Json::parse(R"({
    "claude": {"indicator": "minor", "description": "Partially Degraded Service"},
    "codex": {"indicator": "none", "description": "All Systems Operational"}})"));
  EXPECT_EQ(published, state());
}

TEST_F(RefreshAllTest, AccountsGoOneAfterTheOtherAndTheDayKeepsItsPeak) {
  add_account("a", 30);
  add_account("b", 62.5);
  add_account("c", 12);
  world_.harness().start();
  ASSERT_TRUE(world_.harness().invoke("refresh").ok());
  EXPECT_EQ(world_.tokens_sent(kUsagePath), (std::vector<std::string>{"tok-a", "tok-b", "tok-c"}));
  EXPECT_EQ(history(), R"({"2026-12-12":63.0})");

  // A lower peak later that day writes nothing; a higher one on the next day adds that day.
  world_.answer(kUsagePath, "tok-b", 200, claude_usage_at(50));
  ASSERT_TRUE(world_.harness().invoke("refresh").ok());
  EXPECT_EQ(history(), R"({"2026-12-12":63.0})");
  world_.set_today("2026-12-13");
  ASSERT_TRUE(world_.harness().invoke("refresh").ok());
  EXPECT_EQ(history(), R"({"2026-12-12":63.0,"2026-12-13":50.0})");
}

TEST_F(RefreshAllTest, AFailingAccountDoesNotStopThePass) {
  add_account("a", 30);
  add_account("b", 40);
  world_.answer(kUsagePath, "tok-a", 500, "boom");
  world_.harness().start();
  ASSERT_TRUE(world_.harness().invoke("refresh").ok());
  const Json accounts = state().at("accounts");
  EXPECT_EQ(accounts[0].at("error"), "Lỗi HTTP 500: boom");
  EXPECT_EQ(accounts[1].at("usage").at("session_percent"), 40.0);
  EXPECT_EQ(history(), R"({"2026-12-12":40.0})");
}

TEST_F(RefreshAllTest, UnreachableStatusPagesAndNoDayStillEndInAPublish) {
  world_.server().answer(kClaudeStatusPath, 503, "down");
  world_.server().answer(kCodexStatusPath, 200, "not json");
  world_.set_today(std::nullopt);
  world_.harness().start();
  ASSERT_TRUE(world_.harness().invoke("refresh").ok());
  ASSERT_EQ(world_.harness().popup_states().size(), 1u);
  const Json published = world_.harness().popup_states().back();
  const Json unknown = {{"indicator", "unknown"}, {"description", "Không lấy được trạng thái"}};
  EXPECT_EQ(published.at("status"), Json({{"claude", unknown}, {"codex", unknown}}));
  EXPECT_EQ(published.at("last_update"), ProviderWorld::kStartSecs);
  EXPECT_FALSE(std::filesystem::exists(world_.home().data() / "history.json"));

  // A day that is not ten characters long is no day either.
  world_.set_today("2026-12-123");
  ASSERT_TRUE(world_.harness().invoke("refresh").ok());
  EXPECT_FALSE(std::filesystem::exists(world_.home().data() / "history.json"));
}

TEST_F(RefreshAllTest, TwoPassesAtOnceEachPublishAndLeaveOneConsistentState) {
  add_account("a", 30);
  world_.harness().start();
  // Each usage request waits until the other pass has sent its own, so the passes overlap.
  std::mutex mutex;
  std::condition_variable arrived;
  int usage_requests = 0;
  world_.set_request_hook([&](const httplib::Request& request) {
    if (request.path != kUsagePath) {
      return;
    }
    std::unique_lock hold(mutex);
    ++usage_requests;
    arrived.notify_all();
    arrived.wait_for(hold, std::chrono::seconds(20), [&] { return usage_requests >= 2; });
  });

  auto first = world_.harness().desktop().invoke("popup", "refresh");
  auto second = world_.harness().desktop().invoke("popup", "refresh");
  EXPECT_TRUE(testing::answer_of(std::move(first)).ok());
  EXPECT_TRUE(testing::answer_of(std::move(second)).ok());
  world_.harness().settle();

  EXPECT_EQ(usage_requests, 2) << "both passes visited the account";
  const auto states = world_.harness().popup_states();
  ASSERT_EQ(states.size(), 2u);
  const Json now = state();
  EXPECT_EQ(states.back(), now);
  EXPECT_EQ(now.at("accounts")[0].at("usage").at("session_percent"), 30.0);
  EXPECT_EQ(now.at("accounts")[0].at("error"), nullptr);
  EXPECT_EQ(now.at("last_update"), ProviderWorld::kStartSecs);
  EXPECT_EQ(history(), R"({"2026-12-12":30.0})");
}

TEST(RefreshWait, IsHeldBetweenHalfAMinuteAndAnHour) {
  struct Case {
    std::uint64_t setting;
    std::int64_t wait;
  };
  for (const auto& [setting, wait] : std::vector<Case>{
           {0, 30},
           {10, 30},
           {29, 30},
           {30, 30},
           {300, 300},
           {3600, 3600},
           {3601, 3600},
           {5000, 3600},
           {std::numeric_limits<std::uint64_t>::max(), 3600},
       }) {
    EXPECT_EQ(refresh_wait(setting).count(), wait) << setting;
  }
}

TEST_F(RefreshAllTest, TheSetupHookStartsTheLoopWithAPassAtOnce) {
  add_account("a", 30);
  world_.app().start_refresh_loop = true;
  // Stopped already: the loop makes its first pass and ends at its first wait.
  world_.app().stopping.stop();
  world_.harness().start();
  EXPECT_EQ(world_.harness().popup_states().size(), 1u);
  EXPECT_EQ(state().at("accounts")[0].at("usage").at("session_percent"), 30.0);
}

TEST_F(RefreshAllTest, TheEndOfTheAppCutsTheLoopsWaitShort) {
  world_.harness().start();
  world_.app().spawn(refresh_loop(world_.app()));
  ASSERT_TRUE(eventually([&] { return world_.harness().popup_states().size() == 1; }));
  // The loop now waits five minutes; stopping ends that wait and the loop with it, so the
  // harness finds no task left.
  EXPECT_EQ(world_.harness().stop(), 0);
  EXPECT_EQ(world_.harness().popup_states().size(), 1u);
}

}  // namespace
}  // namespace velmora

#include "shell/settings_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "shell/popup.hpp"
#include "support/app_harness.hpp"

namespace velmora {
namespace {

using testing::TestDesktop;

using testing::AppHarness;
using testing::read_text;

constexpr std::string_view kDefaultsFile = R"({
  "menubar": "full",
  "alerts": true,
  "json_export": false,
  "refresh_secs": 300,
  "show_remaining": false,
  "shortcut": true,
  "floating": false
})";

class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override { harness_.start(); }

  TestDesktop& desktop() { return harness_.desktop(); }
  std::filesystem::path settings_file() const { return harness_.home().data() / "settings.json"; }
  Json stored_settings() {
    const auto state = harness_.invoke("get_state");
    EXPECT_TRUE(state.ok());
    return state.ok() ? state->at("settings") : Json();
  }
  CommandAnswer update(const std::string& settings) {
    return harness_.invoke("update_settings", R"({"settings": )" + settings + "}");
  }

  AppHarness harness_;
};

TEST_F(SettingsCommands, AnEmptyObjectStoresEveryDefault) {
  ASSERT_TRUE(
      update(R"({"floating": true, "menubar": "compact", "refresh_secs": 60, "shortcut": false})")
          .ok());
  ASSERT_TRUE(desktop().window("float"));
  ASSERT_TRUE(desktop().registered_shortcuts().empty());

  const auto answer = update("{}");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(read_text(settings_file()), kDefaultsFile);
  EXPECT_EQ(stored_settings(), Json::parse(kDefaultsFile));
  EXPECT_EQ(desktop().registered_shortcuts(), std::vector{toggle_shortcut()});
  EXPECT_FALSE(desktop().window("float")) << "floating left out means off";
  // The publish of each call reached the pages before the call resolved.
  ASSERT_EQ(harness_.popup_states().size(), 2u);
  EXPECT_EQ(harness_.popup_states().back().at("settings"), Json::parse(kDefaultsFile));
}

TEST_F(SettingsCommands, StoresRefreshSecondsAsSentAndIgnoresUnknownKeys) {
  ASSERT_TRUE(update(R"({"refresh_secs": 5, "theme": "dark", "shortcut": false})").ok());
  auto expected = Json::parse(kDefaultsFile);
  expected["refresh_secs"] = 5;
  expected["shortcut"] = false;
  EXPECT_EQ(stored_settings(), expected);
  EXPECT_EQ(Json::parse(read_text(settings_file())), expected);
  EXPECT_TRUE(desktop().registered_shortcuts().empty());

  ASSERT_TRUE(update(R"({"refresh_secs": 18446744073709551615})").ok());
  EXPECT_EQ(stored_settings().at("refresh_secs").get<std::uint64_t>(), 18446744073709551615u);
}

TEST_F(SettingsCommands, ABadValueChangesNothing) {
  ASSERT_TRUE(update(R"({"menubar": "compact", "floating": true})").ok());
  const auto file_before = read_text(settings_file());
  const auto settings_before = stored_settings();
  const auto events_before = harness_.popup_states().size();
  const auto windows_before = desktop().window_labels();
  const auto shortcuts_before = desktop().registered_shortcuts();

  for (const std::string bad : {
           R"({"refresh_secs": -1})",
           R"({"refresh_secs": 300.5})",
           R"({"refresh_secs": 300.0})",
           R"({"refresh_secs": 3e2})",
           R"({"refresh_secs": "300"})",
           R"({"refresh_secs": 18446744073709551616})",
           R"({"menubar": "tiny"})",
           R"({"menubar": "Full"})",
           R"({"alerts": null})",
           R"({"shortcut": 1})",
           R"({"floating": false, "floating": false})",
           R"("full")",
           R"(null)",
       }) {
    const auto answer = update(bad);
    ASSERT_FALSE(answer.ok()) << bad;
    EXPECT_TRUE(
        answer.error().text.starts_with("invalid args `settings` for command `update_settings`: "))
        << answer.error().text;
  }
  harness_.settle();
  EXPECT_EQ(read_text(settings_file()), file_before);
  EXPECT_EQ(stored_settings(), settings_before);
  EXPECT_EQ(harness_.popup_states().size(), events_before) << "no state event";
  EXPECT_EQ(desktop().window_labels(), windows_before);
  EXPECT_EQ(desktop().registered_shortcuts(), shortcuts_before);
}

// Calls sent at once apply in the order they store: the shortcut and the widget end up as the
// stored settings say.
TEST_F(SettingsCommands, TheShellFollowsTheSettingsStoredLast) {
  std::vector<std::future<CommandAnswer>> answers;
  for (int i = 0; i < 24; ++i) {
    const bool on = i % 2 == 0;
    const Json settings{{"floating", on}, {"shortcut", !on}};
    answers.push_back(
        desktop().invoke("popup", "update_settings", Json{{"settings", settings}}.dump()));
  }
  for (auto& answer : answers) {
    ASSERT_TRUE(testing::answer_of(std::move(answer)).ok());
  }
  const auto stored = Json::parse(read_text(settings_file()));
  EXPECT_EQ(stored, stored_settings());
  EXPECT_EQ(desktop().window("float").has_value(), stored.at("floating").get<bool>());
  EXPECT_EQ(desktop().registered_shortcuts().size(), stored.at("shortcut").get<bool>() ? 1u : 0u);
}

TEST_F(SettingsCommands, SetAutostartSwitchesTheServiceAndPublishes) {
  const auto on = harness_.invoke("set_autostart", R"({"enabled": true})");
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on->is_null());
  EXPECT_TRUE(desktop().launch_at_login_enabled());
  ASSERT_EQ(harness_.popup_states().size(), 1u);
  EXPECT_EQ(harness_.popup_states().back().at("autostart"), true);

  // On again stays on.
  ASSERT_TRUE(harness_.invoke("set_autostart", R"({"enabled": true})").ok());
  EXPECT_EQ(harness_.popup_states().back().at("autostart"), true);

  // A switch that fails still answers null; the snapshot shows what the service says.
  desktop().set_launch_at_login_failing(/*switching_fails=*/true, /*query_fails=*/false);
  const auto failed_off = harness_.invoke("set_autostart", R"({"enabled": false})");
  ASSERT_TRUE(failed_off.ok());
  EXPECT_TRUE(failed_off->is_null());
  EXPECT_EQ(harness_.popup_states().back().at("autostart"), true);

  // A service that cannot tell reads as off.
  desktop().set_launch_at_login_failing(false, /*query_fails=*/true);
  ASSERT_TRUE(harness_.invoke("set_autostart", R"({"enabled": true})").ok());
  EXPECT_EQ(harness_.popup_states().back().at("autostart"), false);
  EXPECT_FALSE(std::filesystem::exists(settings_file())) << "launch at login is no setting";
}

}  // namespace
}  // namespace velmora

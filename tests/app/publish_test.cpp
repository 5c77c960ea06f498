// Publishing and the snapshot, seen where the user sees them: the tray item, the export file and
// the pages' `state` event.

#include "app/publish.hpp"

#include <gtest/gtest.h>

#include "app/snapshot.hpp"
#include "base/clock.hpp"
#include "support/app_harness.hpp"

namespace velmora {
namespace {

using testing::AppHarness;
using testing::read_text;

// Builds a Claude account whose org id is derived from its id, e.g. "a" gives "org-a". It has no
// Claude Code source.
Account claude(const std::string& id, const std::string& email) {
  return {id, email, "Org", "org-" + id, std::nullopt, Provider::Claude, std::nullopt};
}

// Builds a Codex account with a fixed org label and a credentials file source.
Account codex(const std::string& id, const std::string& email) {
  return {id, email, "ChatGPT Plus", "9", std::nullopt, Provider::Codex, "file:/c/auth.json"};
}

// Builds a usage view with one row whose percent is session_percent. A null session_percent leaves
// that key out entirely, so view(nullptr) tests a missing value rather than a null one.
Json view(const Json& session_percent, Json gifts = Json::array(), bool juniper = false) {
  Json v{{"rows", Json::array({{{"title", "Phiên 5 giờ"},
                                {"percent", session_percent},
                                {"resets_at", "2026-12-12T20:59:59.000000+00:00"},
                                {"window_secs", 18000}}})},
         {"gifts", std::move(gifts)},
         {"juniper", juniper}};
  if (!session_percent.is_null()) {
    v["session_percent"] = session_percent;
  }
  return v;
}

// start seeds the store and its settings before harness_.start, so the app starts with them
// already in place.
class Publishing : public ::testing::Test {
 protected:
  // Accounts with their usage views (null: never refreshed), then the start.
  void start(const std::vector<std::pair<Account, Json>>& accounts, Settings settings = {}) {
    Store& store = harness_.app().store;
    for (const auto& [account, usage] : accounts) {
      store.accounts.push_back(account);
      // A null usage stands for an account that was never refreshed, so no usage is set in its
      // runtime.
      if (!usage.is_null()) {
        store.runtime_mut(account.id).usage = usage;
      }
    }
    // Replaces all settings. A default Settings means the menubar mode is full and export is off.
    store.settings = settings;
    harness_.start();
  }

  void publish_now() {
    harness_.app().runtime.run(publish(harness_.app().store, harness_.app().framework));
  }

  HeadlessTray tray() { return *harness_.desktop().tray("main"); }
  std::filesystem::path export_file() const {
    return harness_.home().home() / ".velmora" / "status.json";
  }

  AppHarness harness_;
};

// The title joins the rounded session percents in account order with a middle dot: 45.5 gives 46
// and 81.2 gives 81. The tooltip starts with the app name, then has one line per account: the
// email, then the row title with its first letter lower-cased, then the rounded percent.
TEST_F(Publishing, TheTrayShowsEachAccountsRoundedSessionPercent) {
  start({{claude("a", "a@example.com"), view(45.5)},
         {codex("codex:9", "b@example.com"), view(81.2)}});
  publish_now();
  EXPECT_EQ(tray().title, "46% \u00b7 81%");
  EXPECT_EQ(tray().tooltip,
            "Velmora\na@example.com: phiên 5 giờ 46%\nb@example.com: phiên 5 giờ 81%");
}

// Compact mode puts the provider's letter before each number, drops the percent sign and separates
// the entries with spaces.
TEST_F(Publishing, TheCompactTitleMarksTheProvider) {
  Settings compact;
  compact.menubar = MenubarMode::Compact;
  start(
      {{claude("a", "a@example.com"), view(45.5)}, {codex("codex:9", "b@example.com"), view(81.2)}},
      compact);
  publish_now();
  EXPECT_EQ(tray().title, "C46 X81");
}

// Traced: 44.5 gives 45, 0.4 gives 0, 45 stays 45, 99.5 gives 100, a missing value gives 0, the
// string "12" gives 0, and -0.4 gives 0 rather than -0.
TEST_F(Publishing, RoundsHalvesAwayFromZero) {
  start({{claude("a", "a@x"), view(44.5)},
         {claude("b", "b@x"), view(0.4)},
         {claude("c", "c@x"), view(45)},
         {claude("d", "d@x"), view(99.5)},
         {claude("e", "e@x"), view(nullptr)},  // no session_percent: 0
         {claude("f", "f@x"), view("12")},     // not a number: 0
         {claude("g", "g@x"), view(-0.4)}});
  publish_now();
  EXPECT_EQ(tray().title, "45% \u00b7 0% \u00b7 45% \u00b7 100% \u00b7 0% \u00b7 0% \u00b7 0%");
}

// Accounts whose usage is unset or not an object add nothing to either the title or the tooltip.
TEST_F(Publishing, LeavesOutAccountsWithoutUsage) {
  Json not_an_object = Json::array();
  start({{claude("a", "a@x"), nullptr}, {claude("b", "b@x"), not_an_object}});
  publish_now();
  EXPECT_EQ(tray().title, "");
  EXPECT_EQ(tray().tooltip, "Velmora");
}

// Each case builds its own harness, so every publish starts from a fresh store.
TEST(PublishingResets, AWaitingResetAddsTheLastTooltipLine) {
  struct Case {
    Json usage;
    bool waiting;
  };
  const Json gift{{"id", "g"}, {"label", "L"}, {"usable", false}};
  // A reset waits when gifts is a non-empty list or when juniper is true. A gifts value that is
  // not a list does not count.
  for (const auto& [usage, waiting] : std::vector<Case>{
           {view(10, Json::array({gift})), true},  // any gift, usable or not
           {view(10, Json::array(), true), true},  // the free reset
           {view(10), false},
           {view(10, Json::object({{"g", 1}})), false},  // gifts that are no list
       }) {
    AppHarness harness;
    harness.app().store.accounts = {claude("a", "a@x")};
    harness.app().store.runtime_mut("a").usage = usage;
    harness.start();
    harness.app().runtime.run(publish(harness.app().store, harness.app().framework));
    EXPECT_EQ(harness.desktop().tray("main")->tooltip,
              waiting ? "Velmora\na@x: phiên 5 giờ 10%\nCó quà reset chờ nhận"
                      : "Velmora\na@x: phiên 5 giờ 10%")
        << usage;
  }
}

// The export leaves out accounts without usage and writes a missing rows key as null. It rounds
// session_percent to a whole float (45.5 gives 46.0) but keeps each row's percent as it is. Keys
// are sorted and indented by two spaces. menubar repeats the tray title.
TEST_F(Publishing, WritesTheExportInItsExactForm) {
  Settings exporting;
  exporting.json_export = true;
  Json codex_view = view(81.2);
  codex_view.erase("rows");
  start({{claude("a", "a@example.com"), view(45.5)},
         {claude("n", "never@example.com"), nullptr},
         {codex("codex:9", "b@example.com"), codex_view}},
        exporting);
  // updated is a clock reading in seconds, so the test bounds it by the readings taken around the
  // publish and then splices it into the expected text.
  const auto before = now_secs();
  publish_now();
  const auto after = now_secs();

  const std::string text = read_text(export_file());
  const auto updated = Json::parse(text).at("updated").get<std::int64_t>();
  EXPECT_LE(before, updated);
  EXPECT_LE(updated, after);
  EXPECT_EQ(text, R"({
  "accounts": [
    {
      "email": "a@example.com",
      "provider": "claude",
      "rows": [
        {
          "percent": 45.5,
          "resets_at": "2026-12-12T20:59:59.000000+00:00",
          "title": "Phiên 5 giờ",
          "window_secs": 18000
        }
      ],
      "session_percent": 46.0
    },
    {
      "email": "b@example.com",
      "provider": "codex",
      "rows": null,
      "session_percent": 81.0
    }
  ],
  "menubar": "46% · 81%",
  "updated": )" + std::to_string(updated) +
                      "\n}");
}

// With no usage the export still holds an empty accounts list and an empty menubar. A later
// publish recreates the export's folder after it has been deleted.
TEST_F(Publishing, ExportsAnEmptyListWithoutUsageAndRecreatesItsFolder) {
  Settings exporting;
  exporting.json_export = true;
  start({{claude("a", "a@x"), nullptr}}, exporting);
  publish_now();
  const auto exported = Json::parse(read_text(export_file()));
  EXPECT_EQ(exported.at("accounts"), Json::array());
  EXPECT_EQ(exported.at("menubar"), "");

  std::filesystem::remove_all(export_file().parent_path());
  publish_now();
  EXPECT_TRUE(std::filesystem::exists(export_file()));
}

// With export off, not even the folder is created, yet the pages still receive exactly one state
// event.
TEST_F(Publishing, WritesNoExportWhileItIsOff) {
  start({{claude("a", "a@x"), view(10)}});
  publish_now();
  EXPECT_FALSE(std::filesystem::exists(export_file().parent_path()));
  EXPECT_EQ(harness_.popup_states().size(), 1u);
}

// The pages hear of a change only once the tray and the export show it.
TEST_F(Publishing, SendsTheEventLast) {
  Settings exporting;
  exporting.json_export = true;
  start({{claude("a", "a@x"), view(30)}}, exporting);
  // The usage changes only after start, so only the publish below can carry the 70 to the tray,
  // the export and the event.
  harness_.app().store.runtime_mut("a").usage = view(70);  // no task runs: the lock is free
  std::optional<std::string> title_at_event;
  std::optional<Json> export_at_event;
  // Samples the tray title and the export file at the moment the state event fires. Both must
  // already show the new value.
  harness_.desktop().set_emit_observer([&](std::string_view name, const Json&) {
    if (name == "state") {
      title_at_event = harness_.desktop().tray("main")->title;
      export_at_event = Json::parse(read_text(export_file()));
    }
  });
  publish_now();
  EXPECT_EQ(title_at_event, "70%");
  ASSERT_TRUE(export_at_event);
  EXPECT_EQ(export_at_event->at("menubar"), "70%");
  const auto states = harness_.popup_states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].at("accounts")[0].at("usage"), view(70));
}

// The snapshot shows error, message and claiming for each account. It gives from_claude_code as a
// flag instead of the source string. backoff_until and alert_level do not appear, and an unset
// status for a provider shows empty strings.
TEST_F(Publishing, TheSnapshotCarriesTheRuntimeButNoSecrets) {
  Account adopted = claude("a", "a@x");
  adopted.claude_code_source = "keychain:Claude Code-credentials";
  start({{adopted, view(10)}, {codex("codex:9", "b@x"), nullptr}});
  Store& store = harness_.app().store;
  store.runtime_mut("a").error = "Lỗi";
  store.runtime_mut("a").backoff_until = 99;
  store.runtime_mut("a").alert_level = 2;
  store.runtime_mut("codex:9").claiming = true;
  store.candidates = {{Provider::Codex, "file:/z/auth.json", "z@x"}};
  store.last_update = 1700000000;
  store.login_error = "x";
  store.update_version = "1.0.3";
  store.status_claude = {"minor", "Degraded"};

  const auto state = harness_.invoke("get_state");
  ASSERT_TRUE(state.ok());
  // The compact form sorts keys alphabetically, so the expected string is in that key order.
  EXPECT_EQ(to_compact(*state),
            R"({"accounts":[{"claiming":false,"email":"a@x","error":"Lỗi","from_claude_code":true,)"
            R"("id":"a","message":null,"org_name":"Org","provider":"claude","usage":)" +
                to_compact(view(10)) +
                R"(},{"claiming":true,"email":"b@x","error":null,"from_claude_code":false,)"
                R"("id":"codex:9","message":null,"org_name":"ChatGPT Plus","provider":"codex",)"
                R"("usage":null}],"autostart":false,"candidates":[{"email":"z@x",)"
                R"("provider":"codex","source":"file:/z/auth.json"}],"last_update":1700000000,)"
                R"("logging_in":false,"login_error":"x","settings":{"alerts":true,)"
                R"("floating":false,"json_export":false,"menubar":"full","refresh_secs":300,)"
                R"("shortcut":true,"show_remaining":false},"status":{"claude":{)"
                R"("description":"Degraded","indicator":"minor"},"codex":{"description":"",)"
                R"("indicator":""}},"update_version":"1.0.3"})");
}

}  // namespace
}  // namespace velmora

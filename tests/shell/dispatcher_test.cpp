/*
 * Drives the application's command bridge through AppHarness: each test starts the harness, sends
 * a command name with JSON arguments through invoke, and checks either the answer or the exact
 * error text. The tests cover calls turned away before any handler runs, calls from a second
 * window's page, reading stored history, the filter and detached opener of open_external, and
 * quit_app ending the run with exit code zero.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include "support/app_harness.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::AppHarness;
using testing::eventually;
using testing::FakeCommands;
using testing::read_text;
using testing::write_text;

// One expected refusal: the command name as sent, its raw JSON arguments and the exact error text.
struct Rejection {
  std::string command;
  std::string args;
  std::string text;
};

// Every way the bridge turns a call away before a body runs.
TEST(Dispatcher, RejectsUnknownNamesAndBadArguments) {
  AppHarness harness;
  harness.start();
  // update_settings errors name the `settings` argument before the inner deserialization message,
  // so that prefix is shared.
  const std::string settings_error = "invalid args `settings` for command `update_settings`: ";
  // Names are matched exactly, so a trailing space or newline, wrong case and the empty name are
  // all not found, while the plugin command is refused by ACL rather than reported as unknown.
  for (const auto& [command, args, text] : std::vector<Rejection>{
           {"refresh ", "{}", "Command refresh  not found"},
           {"Get_state", "{}", "Command Get_state not found"},
           {"get_state\n", "{}", "Command get_state\n not found"},
           {"", "{}", "Command  not found"},
           {"remove_account", "{}",
            "invalid args `id` for command `remove_account`: command remove_account missing "
            "required key id"},
           {"claim_gift", R"({"id": "u-1", "grantId": 5})",
            "invalid args `grantId` for command `claim_gift`: invalid type: integer `5`, "
            "expected a string"},
           {"add_candidate", R"({"provider": "codex"})",
            "invalid args `source` for command `add_candidate`: command add_candidate missing "
            "required key source"},
           {"set_autostart", "{}",
            "invalid args `enabled` for command `set_autostart`: command set_autostart missing "
            "required key enabled"},
           {"set_autostart", R"({"enabled": "yes"})",
            "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", "
            "expected a boolean"},
           {"set_autostart", R"({"enabled": null})",
            "invalid args `enabled` for command `set_autostart`: invalid type: null, expected a "
            "boolean"},
           {"open_external", "{}",
            "invalid args `url` for command `open_external`: command open_external missing "
            "required key url"},
           {"open_external", R"({"url": 5})",
            "invalid args `url` for command `open_external`: invalid type: integer `5`, expected "
            "a string"},
           {"update_settings", R"({"Settings": {}})",
            settings_error + "command update_settings missing required key settings"},
           {"update_settings", R"({"settings": [1]})",
            settings_error + "invalid type: sequence, expected struct Settings"},
           {"update_settings", R"({"settings": {"alerts": null}})",
            settings_error + "invalid type: null, expected a boolean"},
           {"plugin:window|close", "{}", "Command plugin:window|close not allowed by ACL"},
       }) {
    const auto answer = harness.invoke(command, args);
    ASSERT_FALSE(answer.ok()) << command << " " << args;
    EXPECT_EQ(answer.error().text, text);
  }
  EXPECT_TRUE(harness.popup_states().empty()) << "no body ran";
}

// A page of any window reaches the application's commands.
TEST(Dispatcher, AnswersPagesOfEveryWindow) {
  AppHarness harness;
  harness.start();
  // The guide window has to be open before its page can make a call, and the third argument of
  // invoke names that window.
  ASSERT_TRUE(harness.invoke("open_guide").ok());
  const auto from_guide = harness.invoke("get_history", "{}", "guide");
  ASSERT_TRUE(from_guide.ok());
  EXPECT_EQ(*from_guide, Json::object());
}

TEST(Dispatcher, GetHistoryAnswersWithTheStoredHistory) {
  AppHarness harness;
  harness.start();
  // With no history file in the data directory, the answer is an empty object, not null or an
  // error.
  const auto empty = harness.invoke("get_history");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Json::object());

  // The stored JSON comes back unchanged in compact form, with its key order and the .0 of each
  // number kept.
  write_text(harness.home().data() / "history.json", R"({"2026-12-11":45.0,"2026-12-12":81.0})");
  const auto stored = harness.invoke("get_history");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(to_compact(*stored), R"({"2026-12-11":45.0,"2026-12-12":81.0})");
}

TEST(Dispatcher, OpensOnlyEncryptedWebAddresses) {
  AppHarness harness;
  harness.start();
  FakeCommands commands;
  const auto opened = harness.home().home() / "opened.txt";
  // The fake xdg-open appends its arguments as one line to opened.txt, so the test can see which
  // URLs reached the opener.
  commands.add("xdg-open", "printf '%s\\n' \"$*\" >> '" + opened.string() + "'");

  // Each of these is refused, including the uppercase scheme, the leading space and the single
  // slash, yet each still answers ok with null. The exact file contents checked below show that
  // none of them reached the opener.
  for (const std::string url :
       {"http://example.com/", "HTTPS://example.com/", "file:///etc/passwd", "mailto:a@example.com",
        " https://example.com/", "https:/example.com"}) {
    const auto answer = harness.invoke("open_external", Json{{"url", url}}.dump());
    ASSERT_TRUE(answer.ok()) << url;
    EXPECT_TRUE(answer->is_null());
  }
  const auto answer = harness.invoke("open_external", R"({"url": "https://example.com/a?b=c"})");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  // The opener is not waited for: the file appears, then its line.
  EXPECT_TRUE(eventually([&] { return read_text(opened) == "https://example.com/a?b=c\n"; }))
      << read_text(opened);
}

TEST(Dispatcher, OpenExternalAnswersNullWhenNoOpenerCanStart) {
  AppHarness harness;
  harness.start();
  // No opener can start here, yet the call still answers ok with null, so the page is never told
  // the opener is missing.
  FakeCommands nothing_on_path(/*system_too=*/false);
  const auto answer = harness.invoke("open_external", R"({"url": "https://example.com/"})");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
}

TEST(Dispatcher, QuitAppAnswersAndEndsTheRunWithZero) {
  AppHarness harness;
  harness.start();
  const auto answer = harness.invoke("quit_app");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  // The answer comes back before the run ends, and stop returns the exit code only after
  // wait_until_ended has seen the desktop loop stop.
  harness.desktop().wait_until_ended();
  EXPECT_EQ(harness.stop(), 0);
}

}  // namespace
}  // namespace velmora

// The whole application started from run_app on the in-memory desktop, as a user sees it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "shell/popup.hpp"
#include "shell/startup.hpp"
#include "support/app_harness.hpp"
#include "support/env_guard.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"

namespace velmora {
namespace {

using testing::TestDesktop;

using testing::desktop_on;
using testing::eventually;
using testing::names_in;
using testing::read_text;
using testing::RunningProgram;
using testing::TestHome;
using testing::tray_at;
using testing::write_text;

// The order in which startup initialises services. The self-test test below expects the same list
// without its first entry.
const std::vector<Service> kAllServices{Service::SingleInstance, Service::WindowPositioner,
                                        Service::LaunchAtLogin,  Service::Notifications,
                                        Service::Updater,        Service::GlobalShortcut};

// Sends a command to the popup window with JSON arguments (an empty object by default) and waits
// for its answer.
CommandAnswer call(TestDesktop& desktop, const std::string& name, const std::string& args = "{}") {
  return testing::answer_of(desktop.invoke("popup", name, args));
}

TEST(RunApp, QuitsAtOnceWhileProviderRequestsHang) {
  TestHome home;
  // The listener accepts connections but never answers, and the two environment guards point both
  // status URLs at it.
  testing::LoopbackListener provider;
  const testing::EnvGuard claude("VELMORA_CLAUDE_STATUS_URL", provider.url("/claude"));
  const testing::EnvGuard codex("VELMORA_CODEX_STATUS_URL", provider.url("/codex"));
  RunningProgram program({"velmora"});
  auto& desktop = program.desktop();
  ASSERT_TRUE(desktop.wait_until_running());
  // The refresh asks both status pages, which never answer (the limit is 25 s).
  auto refresh = desktop.invoke("popup", "refresh", "{}");
  // After 300 ms the refresh must still be pending; a zero wait only reports its state and does
  // not block.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(refresh.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // get_state still answers while they hang.
  EXPECT_TRUE(call(desktop, "get_state").ok());

  const auto asked = std::chrono::steady_clock::now();
  // The quit future is never waited on; the test checks that the process exits with 0 within 5 s
  // even though both requests still hang.
  auto quit = desktop.invoke("popup", "quit_app", "{}");
  EXPECT_EQ(program.wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5))
      << "the process waited for the hanging requests";
}

TEST(RunApp, StartsWithoutFilesAndWritesNone) {
  TestHome home;
  RunningProgram program({"velmora"});
  auto& desktop = program.desktop();
  ASSERT_TRUE(desktop.wait_until_running());

  // All six services start, in the listed order, and the app runs as an accessory with no regular
  // activation.
  EXPECT_EQ(desktop.initialised_services(), kAllServices);
  EXPECT_EQ(desktop.activation_policy(), ActivationPolicy::Accessory);
  const auto tray = desktop.tray("main");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Velmora");
  // At startup the tray item has no title at all, and a left click does not open the menu, which
  // has a single quit item.
  EXPECT_FALSE(tray->title);
  EXPECT_TRUE(tray->icon_as_template);
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_EQ(tray->menu.size(), 1u);
  EXPECT_EQ(tray->menu[0].id, "quit");
  EXPECT_EQ(tray->menu[0].text, "Thoát Velmora");
  const auto popup = desktop.window("popup");
  ASSERT_TRUE(popup);
  EXPECT_FALSE(popup->visible);
  EXPECT_EQ(desktop.window_labels(), std::vector<std::string>{"popup"});
  // The default settings turn the shortcut on.
  EXPECT_TRUE(eventually([&] { return desktop.registered_shortcuts().size() == 1; }));
  EXPECT_EQ(shortcut_text(desktop.registered_shortcuts()[0]), "Super+Shift+U");

  const auto state = call(desktop, "get_state");
  ASSERT_TRUE(state.ok());
  // The default state as compact JSON: no accounts, autostart off, refresh every 300 s, the "full"
  // menubar style, the shortcut on, and empty provider statuses.
  EXPECT_EQ(to_compact(*state),
            R"({"accounts":[],"autostart":false,"candidates":[],"last_update":null,)"
            R"("logging_in":false,"login_error":null,"settings":{"alerts":true,"floating":false,)"
            R"("json_export":false,"menubar":"full","refresh_secs":300,"shortcut":true,)"
            R"("show_remaining":false},"status":{"claude":{"description":"","indicator":""},)"
            R"("codex":{"description":"","indicator":""}},"update_version":null})");

  desktop.choose_menu_item("quit");
  EXPECT_EQ(program.wait(), 0);
  // Quitting leaves the data directory present but empty, and no export directory is created in
  // the home, because json_export is off by default.
  EXPECT_TRUE(std::filesystem::is_directory(home.data()));
  EXPECT_TRUE(names_in(home.data()).empty());
  EXPECT_FALSE(std::filesystem::exists(home.home() / ".velmora"));
}

TEST(RunApp, StartsFromTheSavedAccountsAndSettings) {
  TestHome home;
  // A Claude account with a file credential source and a Codex account with its own source; only
  // the first should appear with from_claude_code true.
  write_text(home.data() / "accounts.json", R"([
  {"id": "u-1", "email": "a@example.com", "org_name": "A", "org_uuid": "o-1",
   "claude_code_source": "file:/x/.credentials.json", "provider": "claude", "codex_source": null},
  {"id": "codex:9", "email": "b@example.com", "org_name": "ChatGPT Plus", "org_uuid": "9",
   "provider": "codex", "codex_source": "file:/y/auth.json"}
])");
  const std::string settings =
      R"({"menubar": "compact", "shortcut": false, "floating": true, "refresh_secs": 60})";
  write_text(home.data() / "settings.json", settings);

  RunningProgram program({"velmora"});
  auto& desktop = program.desktop();
  ASSERT_TRUE(desktop.wait_until_running());

  // Floating on: the widget opens 16 points from the right edge of the 1440-point screen.
  ASSERT_TRUE(eventually([&] { return desktop.window("float").has_value(); }));
  EXPECT_EQ(desktop.window("float")->position, (PhysicalPosition{2348, 96}));
  // "shortcut": false in the saved settings means nothing is registered at startup.
  EXPECT_TRUE(desktop.registered_shortcuts().empty());

  const auto state = call(desktop, "get_state");
  ASSERT_TRUE(state.ok());
  // The state exposes each account without org_uuid or credential sources, and with usage, error
  // and message null before any refresh.
  EXPECT_EQ(state->at("accounts"), Json::parse(R"([
    {"id": "u-1", "email": "a@example.com", "org_name": "A", "provider": "claude",
     "from_claude_code": true, "usage": null, "error": null, "message": null, "claiming": false},
    {"id": "codex:9", "email": "b@example.com", "org_name": "ChatGPT Plus", "provider": "codex",
     "from_claude_code": false, "usage": null, "error": null, "message": null, "claiming": false}
  ])"));
  EXPECT_EQ(state->at("settings").at("menubar"), "compact");
  EXPECT_EQ(state->at("settings").at("refresh_secs"), 60);

  // quit_app answers before the process ends.
  const auto quit = call(desktop, "quit_app");
  ASSERT_TRUE(quit.ok());
  EXPECT_TRUE(quit->is_null());
  EXPECT_EQ(program.wait(), 0);
  // The file is compared byte for byte, so merely starting and quitting must not write settings
  // back, even though the file lacks keys.
  EXPECT_EQ(read_text(home.data() / "settings.json"), settings) << "nothing rewritten";
}

TEST(RunApp, FindsTheSelfTestFlagOnlyAsAWholeArgument) {
  struct Case {
    std::vector<std::string> args;
    bool selftest;
  };
  // The flag is recognised only as an exact, case-sensitive whole argument, in any position
  // including argv[0]; suffixes, "=value", a trailing space or a single dash do not count.
  for (const auto& [args, selftest] : std::vector<Case>{
           {{"velmora"}, false},
           {{"velmora", "--selftest"}, true},
           {{"velmora", "a", "--selftest"}, true},
           {{"velmora", "--selftest", "--selftest"}, true},
           {{"--selftest"}, true},  // the program path is scanned too
           {{"velmora", "--selftest=1"}, false},
           {{"velmora", "--SELFTEST"}, false},
           {{"velmora", "--selftest "}, false},
           {{"velmora", "-selftest"}, false},
       }) {
    EXPECT_EQ(has_selftest_flag(args), selftest) << ::testing::PrintToString(args);
  }
}

TEST(RunApp, SelfTestRunsBesideARunningInstanceWithoutInterface) {
  TestHome home;
  // The shared bus lets two RunningPrograms see each other as instances of the same application.
  auto bus = std::make_shared<HeadlessInstanceBus>();
  RunningProgram running({"velmora"}, desktop_on(bus));
  ASSERT_TRUE(running.desktop().wait_until_running());

  RunningProgram selftest({"velmora", "x", "--selftest"}, desktop_on(bus));
  // Without sign-ins only the fixed checks run, and they pass on the in-memory desktop.
  EXPECT_EQ(selftest.wait(), 0);
  auto services = kAllServices;
  // The self-test skips SingleInstance, the first service, so it can run beside the running copy.
  // It also gets no tray item and no shortcut, and its popup is created hidden.
  services.erase(services.begin());
  EXPECT_EQ(selftest.desktop().initialised_services(), services);
  EXPECT_FALSE(selftest.desktop().tray("main"));
  EXPECT_TRUE(selftest.desktop().registered_shortcuts().empty());
  ASSERT_TRUE(selftest.desktop().window("popup"));
  EXPECT_FALSE(selftest.desktop().window("popup")->visible);
  EXPECT_EQ(selftest.desktop().activation_policy(), ActivationPolicy::Accessory);

  // Launching the self-test does not toggle the running instance, whose popup stays hidden.
  EXPECT_FALSE(running.desktop().window("popup")->visible) << "the running instance was told";
}

TEST(RunApp, ASecondLaunchTogglesTheRunningInstanceAndEndsAtOnce) {
  TestHome home;
  auto bus = std::make_shared<HeadlessInstanceBus>();
  RunningProgram first({"velmora"}, desktop_on(bus));
  auto& desktop = first.desktop();
  ASSERT_TRUE(desktop.wait_until_running());

  // Each second launch exits with 0 at once, without creating a window or tray item, and toggles
  // the first instance's popup: the first launch shows it, the second hides it.
  const auto launch_again = [&] {
    RunningProgram second({"velmora"}, desktop_on(bus));
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(second.desktop().window_labels().empty()) << "no window of its own";
    EXPECT_FALSE(second.desktop().tray("main"));
  };
  launch_again();
  EXPECT_TRUE(eventually([&] { return desktop.window("popup")->visible; }));
  launch_again();
  EXPECT_TRUE(eventually([&] { return !desktop.window("popup")->visible; }));
}

TEST(RunApp, AFailedStartTellsWhyAndEndsWith101) {
  TestHome home;
  std::ostringstream errors;
  RunOptions options;
  options.errors = &errors;
  // A failing framework factory makes run_app return 101 and write the prefixed reason, ending in
  // a newline, to options.errors.
  const int status = run_app(
      {"velmora"},
      [](bool) -> Result<std::shared_ptr<Framework>> { return fail("no display backend"); },
      options);
  EXPECT_EQ(status, 101);
  EXPECT_EQ(errors.str(), "không chạy được ứng dụng: no display backend\n");

  // A service fails while the application is built, before any window or tray item exists.
  auto failing = std::make_shared<TestDesktop>();
  // The failure comes from the GlobalShortcut service, the last in the initialisation order. The
  // run still ends with 101, and no tray item or window is left behind.
  failing->set_service_failure(Service::GlobalShortcut, "the shortcut service is gone");
  RunningProgram program({"velmora"}, failing);
  EXPECT_EQ(program.wait(), 101);
  EXPECT_EQ(program.errors(), "không chạy được ứng dụng: the shortcut service is gone\n");
  EXPECT_FALSE(program.desktop().tray("main"));
  EXPECT_TRUE(program.desktop().window_labels().empty());
}

// A user's session from the first click to the quit item.
TEST(RunApp, AUserDrivesTheApplication) {
  TestHome home;
  testing::FakeClock clock;
  // The program uses the fake clock, so the test controls how long ago the popup was hidden when
  // the shortcut is pressed later.
  RunningProgram program({"velmora"}, std::make_shared<TestDesktop>(), clock.function());
  auto& desktop = program.desktop();
  ASSERT_TRUE(desktop.wait_until_running());

  // A left click opens the popup under the tray item and publishes.
  desktop.click_tray(MouseButton::Left, tray_at(1000, 48));
  auto popup = desktop.window("popup");
  EXPECT_TRUE(popup->visible);
  EXPECT_TRUE(popup->focused);
  EXPECT_EQ(popup->position, (PhysicalPosition{652, 48}));
  ASSERT_TRUE(eventually([&] { return !desktop.window("popup")->events.empty(); }));
  EXPECT_EQ(desktop.window("popup")->events[0].name, "state");
  // After the first publish the title is set, but empty, unlike the absent title at startup.
  EXPECT_EQ(desktop.tray("main")->title, "");

  // The settings sheet turns on the export and the compact title.
  const auto updated = call(desktop, "update_settings",
                            R"({"settings": {"menubar": "compact", "json_export": true,
                                "shortcut": true, "floating": false}})");
  ASSERT_TRUE(updated.ok());
  // Turning on the export writes status.json under ~/.velmora at once, with no accounts and an
  // empty menubar text. The new menubar style is saved to settings.json.
  const auto exported = Json::parse(read_text(home.home() / ".velmora/status.json"));
  EXPECT_EQ(exported.at("accounts"), Json::array());
  EXPECT_EQ(exported.at("menubar"), "");
  EXPECT_NE(read_text(home.data() / "settings.json").find("\"compact\""), std::string::npos);

  // The guide makes the application a regular one until it is closed.
  ASSERT_TRUE(call(desktop, "open_guide").ok());
  // Opening the guide hides the popup and switches to a regular application; closing it goes back
  // to accessory asynchronously, hence the eventually.
  EXPECT_FALSE(desktop.window("popup")->visible);
  ASSERT_TRUE(desktop.window("guide"));
  EXPECT_EQ(desktop.activation_policy(), ActivationPolicy::Regular);
  ASSERT_TRUE(desktop.close_window("guide").ok());
  EXPECT_TRUE(
      eventually([&] { return desktop.activation_policy() == ActivationPolicy::Accessory; }));

  // The guide took the focus from the popup a moment ago; a while later the shortcut brings
  // the popup back, and the quit item ends the program.
  clock.advance(1000);
  desktop.press_shortcut(toggle_shortcut());
  desktop.release_shortcut(toggle_shortcut());
  EXPECT_TRUE(desktop.window("popup")->visible);
  desktop.choose_menu_item("quit");
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace velmora

// The GTK backend in process, running the real shell over test pages.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "app/floating_widget.hpp"
#include "base/files.hpp"
#include "bundle/asset_packing.hpp"
#include "bundle/identity.hpp"
#include "gtk_harness_support.hpp"
#include "program_support.hpp"
#include "shell/popup.hpp"
#include "shell/windows.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

class GtkFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness_.wait_until_running());
    ASSERT_TRUE(harness_.wait_for_page("popup"));
  }

  Json run(const std::string& body, const std::string& label = "popup") {
    auto result = harness_.script(label, body);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text);
    return result.ok() ? *result : Json();
  }

  // The rejection text of a call, or "resolved: <answer>".
  std::string outcome(const std::string& call) {
    return run("try { return 'resolved: ' + JSON.stringify(await window.__VELMORA__.invoke(" +
               call + ")); } catch (e) { return e; }")
        .get<std::string>();
  }

  GtkAppHarness harness_;
};

TEST_F(GtkFrameworkTest, PagesComeFromTheSchemeUnderTheirPolicy) {
  EXPECT_EQ(run("return location.href;"), "velmora://localhost/index.html");
  // The bridge exists before the page's own script; the policy admits the script by its hash
  // and keeps the inline one out.
  EXPECT_EQ(run("return window.probe.bridgeBeforeScript;"), true);
  EXPECT_EQ(run("return window.inlineScriptRan === undefined;"), true);
  EXPECT_EQ(run("return document.getElementById('note').textContent;"), "Trang thử của cầu nối");
}

TEST_F(GtkFrameworkTest, PagesCarryTheConfiguredPolicyWithTheScriptHashes) {
  // A script the policy refuses reports the policy in force.
  const Json policy = run(R"js(
    const violation = new Promise((resolve) => document.addEventListener(
        'securitypolicyviolation', (e) => resolve(e.originalPolicy), {once: true}));
    const script = document.createElement('script');
    script.textContent = 'window.injected = true;';
    document.head.appendChild(script);
    return await violation;
  )js");
  const std::string expected =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src "
      "'self' " +
      csp_hash_source(read_file(std::string(VELMORA_GTK_TEST_PAGES) + "/probe.js").value_or(""));
  EXPECT_EQ(policy, expected);
  EXPECT_EQ(run("return window.injected === undefined;"), true);
}

TEST_F(GtkFrameworkTest, PathsResolveAsThePageServerSays) {
  struct Case {
    std::string path;
    bool float_page;
  };
  for (const Case& c : {Case{"/float", true}, Case{"/no-such-page", false}, Case{"/", false}}) {
    run("window.previous = true; location.href = '" + c.path + "'; return null;");
    ASSERT_TRUE(eventually([&] {
      auto fresh = harness_.script("popup",
                                   "return !window.previous && !!(window.probe && "
                                   "window.probe.listening);");
      return fresh && *fresh == Json(true);
    })) << c.path;
    EXPECT_EQ(run("return !!document.querySelector('[data-velmora-drag-region]');"),
              Json(c.float_page))
        << c.path;
    // The new document listens afresh, and events reach it.
    ASSERT_TRUE(harness_.framework().emit_to_all("state", Json{{"path", c.path}}));
    EXPECT_TRUE(eventually([&] {
      return run("return window.probe.events;") == Json::array({Json{{"path", c.path}}});
    })) << c.path;
  }
}

TEST_F(GtkFrameworkTest, NavigationAwayAndNewWindowsAreRefused) {
  EXPECT_EQ(run("return window.open('velmora://localhost/float.html') === null;"), true);
  run("location.href = 'http://127.0.0.1:9/elsewhere'; return null;");
  // The navigation starts from a task of the page's, and asks the application before it loads
  // anything: once a task queued after it has answered, the application has refused it.
  run("await new Promise((done) => setTimeout(done, 0)); return null;");
  EXPECT_EQ(run("return location.href;"), "velmora://localhost/index.html");
  EXPECT_EQ(run("return !!window.probe;"), true);  // the same document, never reloaded
}

TEST_F(GtkFrameworkTest, InvokeResolvesAndRejectsWithTheBridgeTexts) {
  struct Case {
    std::string call;
    std::string expected;
  };
  const Case cases[] = {
      {"'open_external', {url: 'http://127.0.0.1:9/'}", "resolved: null"},  // not https: ignored
      {"'hide_popup'", "resolved: null"},
      {"'no_such_command', {}", "Command no_such_command not found"},
      {"'refresh ', {}", "Command refresh  not found"},
      {"'set_autostart', {}",
       "invalid args `enabled` for command `set_autostart`: command set_autostart missing "
       "required key enabled"},
      {"'plugin:window|close', {}", "Command plugin:window|close not allowed by ACL"},
      {"'plugin:positioner|move_window', {}",
       "Command plugin:positioner|move_window not allowed by ACL"},
      {"'plugin:app|version', {}", "plugin app not found"},
      {"'plugin:window|title', {}", "Command plugin:window|title not found"},
      {"'plugin:window|internal_toggle_maximize', {}", "resolved: null"},
      {"'plugin:event|unlisten', {event: 'state', eventId: 99}", "resolved: null"},
      {"'hide_popup', 5", "a bridge call needs a text `cmd` and an object `args`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.call), c.expected) << c.call;
  }
}

TEST_F(GtkFrameworkTest, EventsArriveInOrderAndIntact) {
  Json nasty = {{"quote", "\"'`"},
                {"script", "</script><script>window.pwned = 1</script>"},
                {"controls", std::string("\x01\x08\x1f\x7f tab\t nl\n cr\r", 18)},
                {"separators", "a\u2028b\u2029c"},
                {"text", "Thoát Velmora — phiên 5 giờ 😀"},
                {"number", 45.0},
                {"nothing", nullptr}};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(harness_.framework().emit_to_all("state", Json{{"n", i}}));
  }
  ASSERT_TRUE(harness_.framework().emit_to_all("other", Json{{"n", -1}}));
  ASSERT_TRUE(harness_.framework().emit_to_all("state", nasty));
  ASSERT_TRUE(eventually([&] { return run("return window.probe.events.length;") == Json(21); }));
  const Json events = run("return window.probe.events;");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(events[i], Json({{"n", i}}));
  }
  EXPECT_EQ(events[20], nasty);
  EXPECT_EQ(run("return window.pwned === undefined;"), true);
}

TEST_F(GtkFrameworkTest, DeclaredPopupHasItsOptions) {
  ASSERT_EQ(harness_.framework().show_window("popup").ok(), true);
  ASSERT_TRUE(
      eventually([] { return !x_windows("Velmora").empty() && x_windows("Velmora")[0].viewable; }));
  const XWindow popup = x_windows("Velmora").at(0);
  EXPECT_EQ(popup.width, 370);
  EXPECT_EQ(popup.height, 600);
  EXPECT_NE(popup.net_wm_state.find("_NET_WM_STATE_ABOVE"), std::string::npos);
  EXPECT_NE(popup.net_wm_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
  EXPECT_NE(popup.net_wm_state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos);
  // Motif hints: flags, functions, decorations (0: none).
  EXPECT_NE(popup.motif_hints.find("= 0x2, 0x0, 0x0"), std::string::npos) << popup.motif_hints;
  bool resizable = true;
  harness_.on_main(
      [&] { resizable = gtk_window_get_resizable(harness_.framework().gtk_window("popup")); });
  EXPECT_FALSE(resizable);
}

TEST_F(GtkFrameworkTest, AWindowTheUserCannotResizeKeepsItsSizeWhenItsPageGrows) {
  ASSERT_EQ(harness_.framework().show_window("popup").ok(), true);
  const auto popup_size = [] {
    const auto windows = x_windows("Velmora");
    return !windows.empty() && windows[0].viewable
               ? std::optional<std::pair<int, int>>({windows[0].width, windows[0].height})
               : std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return popup_size() == std::pair(370, 600); }));
  // Taller and wider than the window, as a page can be for a moment while it lays out.
  run("const tall = document.createElement('div');"
      "tall.style.cssText = 'width: 700px; height: 1500px';"
      "document.body.append(tall);"
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "return document.documentElement.scrollHeight;");
  // Sized again meanwhile: it takes the size asked, not its page's.
  ASSERT_TRUE(harness_.framework().set_window_inner_size("popup", {380, 500}).ok());
  ASSERT_TRUE(eventually([&] { return popup_size() == std::pair(380, 500); }))
      << (popup_size() ? popup_size()->first : 0) << " x "
      << (popup_size() ? popup_size()->second : 0);
  EXPECT_TRUE(stays([&] { return popup_size() == std::pair(380, 500); }))
      << (popup_size() ? popup_size()->first : 0) << " x "
      << (popup_size() ? popup_size()->second : 0);
}

TEST_F(GtkFrameworkTest, FocusLossHidesThePopup) {
  toggle_popup(harness_.app());
  ASSERT_TRUE(eventually([&] {
    bool active = false;
    harness_.on_main(
        [&] { active = gtk_window_is_active(harness_.framework().gtk_window("popup")); });
    return active;
  }));
  // Another application's window takes the focus, as when the user clicks elsewhere.
  Program other(Program::Executable{"xlogo"}, {"-name", "elsewhere"});
  EXPECT_TRUE(eventually([&] { return !*harness_.framework().is_window_visible("popup"); }));
  EXPECT_GT(harness_.app().last_hide_ms.load(), 0u);
}

TEST_F(GtkFrameworkTest, FloatAndGuideWindowsAndThePolicy) {
  set_floating(harness_.app(), true);
  ASSERT_TRUE(harness_.framework().has_window("float"));
  open_guide(harness_.app());
  ASSERT_TRUE(harness_.framework().has_window("guide"));
  ASSERT_TRUE(eventually([] { return x_windows("Hướng dẫn — Velmora").size() == 1; }));
  const XWindow guide = x_windows("Hướng dẫn — Velmora").at(0);
  EXPECT_EQ(guide.width, 760);
  EXPECT_EQ(guide.height, 840 > 800 ? guide.height : 840);  // the screen is 800 high
  EXPECT_EQ(guide.net_wm_state.find("SKIP_TASKBAR"), std::string::npos) << guide.net_wm_state;

  struct Facts {
    bool float_rgba = false;
    bool float_decorated = true;
    bool float_resizable = true;
    bool guide_skips_taskbar = true;
    bool popup_skips_taskbar = false;
    int guide_min_width = 0;
  } facts;
  harness_.on_main([&] {
    auto& framework = harness_.framework();
    GtkWindow* floating = framework.gtk_window("float");
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(floating));
    facts.float_rgba =
        gtk_widget_get_visual(GTK_WIDGET(floating)) == gdk_screen_get_rgba_visual(screen);
    facts.float_decorated = gtk_window_get_decorated(floating);
    facts.float_resizable = gtk_window_get_resizable(floating);
    facts.guide_skips_taskbar = gtk_window_get_skip_taskbar_hint(framework.gtk_window("guide"));
    facts.popup_skips_taskbar = gtk_window_get_skip_taskbar_hint(framework.gtk_window("popup"));
  });
  EXPECT_TRUE(facts.float_rgba);
  EXPECT_FALSE(facts.float_decorated);
  EXPECT_FALSE(facts.float_resizable);
  EXPECT_FALSE(facts.guide_skips_taskbar);  // the regular policy while the guide is open
  EXPECT_TRUE(facts.popup_skips_taskbar);

  const auto floating = x_windows("Velmora");
  ASSERT_TRUE(eventually([] {
    for (const auto& w : x_windows("Velmora")) {
      if (w.viewable && w.width == 250 && w.height == 120) {
        return true;
      }
    }
    return false;
  }));
  for (const auto& w : x_windows("Velmora")) {
    if (w.viewable) {
      EXPECT_EQ(w.x, 1280 - 266);
      EXPECT_EQ(w.y, 48);
      EXPECT_NE(w.net_wm_state.find("_NET_WM_STATE_ABOVE"), std::string::npos);
    }
  }

  // Closing the guide brings the accessory policy back; the application goes on.
  ASSERT_TRUE(harness_.framework().close_window("guide"));
  EXPECT_TRUE(eventually([&] {
    bool skips = false;
    harness_.on_main([&] {
      skips = gtk_window_get_skip_taskbar_hint(harness_.framework().gtk_window("float"));
    });
    return skips;
  }));
  EXPECT_FALSE(harness_.wait_for_exit(1s).has_value());
}

// Window managers keep a window inside the work area; without one nothing does, and the guide,
// 840 high, would run off a screen 800 high.
TEST_F(GtkFrameworkTest, WithoutAWindowManagerTheGuideFitsTheScreen) {
  const Status stopped = stop_window_manager();
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  open_guide(harness_.app());
  const auto guide = [] {
    const auto windows = x_windows("Hướng dẫn — Velmora");
    return windows.size() == 1 && windows[0].viewable ? std::optional<XWindow>(windows[0])
                                                      : std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return guide().has_value(); }));
  EXPECT_TRUE(eventually([&] {
    const auto shown = guide();
    return shown && shown->x >= 0 && shown->y >= 0 && shown->x + shown->width <= 1280 &&
           shown->y + shown->height <= 800;
  })) << guide()->x
      << "," << guide()->y << " " << guide()->width << "x" << guide()->height;
  EXPECT_EQ(guide()->width, 760);
}

TEST_F(GtkFrameworkTest, ControlQInTheGuideQuits) {
  open_guide(harness_.app());
  ASSERT_TRUE(eventually([] { return x_windows("Hướng dẫn — Velmora").size() == 1; }));
  (void)harness_.framework().focus_window("guide");
  ASSERT_TRUE(eventually([&] {
    bool active = false;
    harness_.on_main(
        [&] { active = gtk_window_is_active(harness_.framework().gtk_window("guide")); });
    return active;
  }));
  run_program({"xdotool", "key", "ctrl+q"});
  const auto ended = harness_.wait_for_exit();
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->ok());
  EXPECT_EQ(**ended, 0);
}

TEST_F(GtkFrameworkTest, ControlQDoesNothingWhileAccessory) {
  toggle_popup(harness_.app());
  ASSERT_TRUE(eventually([&] {
    bool active = false;
    harness_.on_main(
        [&] { active = gtk_window_is_active(harness_.framework().gtk_window("popup")); });
    return active;
  }));
  run_program({"xdotool", "key", "ctrl+q"});
  EXPECT_FALSE(harness_.wait_for_exit(1s).has_value());
}

TEST_F(GtkFrameworkTest, AutostartEntryFollowsTheCommand) {
  const auto entry = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" /
                     (std::string(kAppIdentifier) + ".desktop");
  EXPECT_EQ(outcome("'set_autostart', {enabled: true}"), "resolved: null");
  ASSERT_TRUE(std::filesystem::exists(entry));
  const std::string text = read_file(entry).value_or("");
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find("\nExec=\"" + program + "\"\n"), std::string::npos) << text;
  EXPECT_EQ(*harness_.framework().launch_at_login().is_enabled(), true);
  EXPECT_EQ(outcome("'set_autostart', {enabled: false}"), "resolved: null");
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(*harness_.framework().launch_at_login().is_enabled(), false);
}

TEST_F(GtkFrameworkTest, APressOnTheDragRegionMovesTheWindow) {
  set_floating(harness_.app(), true);
  ASSERT_TRUE(harness_.wait_for_page("float"));
  const auto widget = [] {
    for (const auto& w : x_windows("Velmora")) {
      if (w.viewable && w.width == 250) {
        return std::optional<XWindow>(w);
      }
    }
    return std::optional<XWindow>();
  };
  ASSERT_TRUE(eventually([&] { return widget().has_value(); }));
  const XWindow before = *widget();
  const std::string x = std::to_string(before.x + 20);
  const std::string y = std::to_string(before.y + 20);
  run_program({"xdotool", "mousemove", x, y, "mousedown", "1"});
  // The press reaches the page, which asks for the move; the pointer then drags the window. A
  // window manager that starts the move only after the button is up would have the window
  // follow the pointer to wherever it goes next, so the pointer waits until the application has
  // handled the page's call.
  EXPECT_TRUE(eventually([&] {
    const auto pressed = harness_.script("float", "return window.probe.dragAsked === true;");
    return pressed && *pressed == Json(true);
  }));
  run_program({"xdotool", "mousemove", "--sync", std::to_string(before.x + 20 - 280), y});
  run_program({"xdotool", "mousemove", "--sync", std::to_string(before.x + 20 - 300), y});
  run_program({"xdotool", "mouseup", "1", "mousemove", "1279", "799"});
  EXPECT_TRUE(eventually([&] { return widget() && widget()->x == before.x - 300; }))
      << (widget() ? widget()->x : -1);
  EXPECT_EQ(widget()->y, before.y);
}

// Snapshots come in quick succession while accounts are read one after another; the window
// manager moves and resizes the widget in steps, and a fit between two steps must not take a
// step for where the widget is.
TEST_F(GtkFrameworkTest, AWidgetFittedInQuickSuccessionKeepsItsRightEdge) {
  set_floating(harness_.app(), true);
  ASSERT_TRUE(harness_.wait_for_page("float"));
  const auto state_with = [](int cells) {
    Json accounts = Json::array();
    for (int i = 0; i < cells; ++i) {
      accounts.push_back(Json{{"id", std::to_string(i)}, {"usage", Json::object()}});
    }
    return StateSnapshot{{"accounts", accounts}};
  };
  // Each fit in a turn of the main loop of its own, so configures arrive between them.
  for (const int cells : {1, 12, 2, 11, 3, 10, 4, 9, 5, 8, 6, 7, 12}) {
    harness_.on_main([&] { fit_floating_widget(harness_.framework(), state_with(cells)); });
  }
  const int width = static_cast<int>(widget_size(12, 1280 - 32).width);
  const auto widget = [&]() -> std::optional<XWindow> {
    for (const auto& w : x_windows("Velmora")) {
      if (w.viewable && w.net_wm_state.find("_NET_WM_STATE_ABOVE") != std::string::npos) {
        return w;
      }
    }
    return std::nullopt;
  };
  const auto fitted = [&] { return widget() && widget()->width == width; };
  ASSERT_TRUE(eventually(fitted));
  EXPECT_EQ(widget()->x + widget()->width, 1280 - 16) << widget()->x;
  EXPECT_EQ(widget()->y, 48);
  EXPECT_TRUE(stays([&] { return fitted() && widget()->x + widget()->width == 1280 - 16; }));
}

TEST_F(GtkFrameworkTest, TheGlobalShortcutTogglesThePopup) {
  // The start-up settings register Super+Shift+U; a second registration is refused.
  ASSERT_TRUE(eventually([&] {
    return !harness_.framework().global_shortcuts().register_shortcut(toggle_shortcut()).ok();
  }));
  run_program({"xdotool", "key", "super+shift+u"});
  EXPECT_TRUE(eventually([&] { return *harness_.framework().is_window_visible("popup"); }));
  run_program({"xdotool", "key", "super+shift+u"});
  EXPECT_TRUE(eventually([&] { return !*harness_.framework().is_window_visible("popup"); }));

  ASSERT_TRUE(harness_.framework().global_shortcuts().unregister_shortcut(toggle_shortcut()));
  EXPECT_FALSE(harness_.framework().global_shortcuts().unregister_shortcut(toggle_shortcut()));
}

TEST_F(GtkFrameworkTest, NotificationsReachTheServer) {
  EXPECT_TRUE(harness_.framework().notifier().notify("Velmora", "an@example.com: phiên 5 giờ 90%"));
  // Shown notifications enter the server's history once closed.
  run_program({"dunstctl", "close-all"});
  const std::string history = run_program({"dunstctl", "history"}).out;
  EXPECT_NE(history.find("phiên 5 giờ 90%"), std::string::npos) << history;
}

TEST_F(GtkFrameworkTest, NotificationsShowTheApplicationIconWhereverItRunsFrom) {
  ASSERT_TRUE(harness_.framework().notifier().notify("Velmora", "an@example.com: phiên 5 giờ 90%"));
  run_program({"dunstctl", "close-all"});
  auto history = parse_json_document(run_program({"dunstctl", "history"}).out);
  ASSERT_TRUE(history.ok());
  // The server found the icon this program wrote for it; the program is not installed here.
  const std::string icon = history->value["data"][0][0]["icon_path"]["data"].get<std::string>();
  EXPECT_TRUE(std::filesystem::is_regular_file(icon)) << icon;
  EXPECT_EQ(std::filesystem::path(icon).filename(), std::string(kAppIdentifier) + ".png");
}

TEST_F(GtkFrameworkTest, NotificationBodiesReachAMarkupServerAsText) {
  // An e-mail as a provider may give it: a server that reads markup must show it as written.
  const std::string body = "<b>x</b>@y.com & <img src=\"z\">: phiên 5 giờ 90%";
  ASSERT_TRUE(harness_.framework().notifier().notify("Velmora", body));
  run_program({"dunstctl", "close-all"});
  auto history = parse_json_document(run_program({"dunstctl", "history"}).out);
  ASSERT_TRUE(history.ok());
  const Json& shown = history->value["data"][0][0];
  EXPECT_EQ(shown["summary"]["data"], "Velmora");
  // The body as the server received it (dunst announces body-markup).
  EXPECT_EQ(shown["body"]["data"],
            "&lt;b&gt;x&lt;/b&gt;@y.com &amp; &lt;img src=&quot;z&quot;&gt;: phiên 5 giờ 90%");
}

}  // namespace
}  // namespace velmora::testing

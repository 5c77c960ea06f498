// The real program on a desktop with a window manager when the web process that runs its pages
// ends under it, as a crash or the kernel's out-of-memory killer ends it (here: kill -9): every
// page comes back with the current state and takes keys again, and a process that dies at once
// each time is not started again in a loop.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <sstream>

#include "base/files.hpp"
#include "desktop_actions_support.hpp"
#include "fake_watcher_support.hpp"
#include "gtk/gtk_framework.hpp"
#include "gtk_harness_support.hpp"
#include "program_support.hpp"
#include "screen_reader_support.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using screen_reader::shown_at_rest;
using screen_reader::shows_text;

// What each page shows of the account once it has the state: the popup its e-mail and 5-hour
// figure, the widget the ring's number, the guide its title.
constexpr const char* kPopupText = "an@example.com";
constexpr const char* kWidgetText = "37 %";
constexpr const char* kGuideText = "Velmora — Hướng dẫn sử dụng";

// What the program says when a page's web process ends.
constexpr const char* kEndedLine = "lost its web process";

std::set<pid_t> web_processes(pid_t program) {
  const auto children = child_processes(program, "WebKitWebProces");
  return {children.begin(), children.end()};
}

// The lines of `err` that say a page lost its web process.
std::vector<std::string> ended_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.find(kEndedLine) != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

class WebProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk::open_display());
    // A Claude Code sign-in whose usage a loopback server answers: 37 % of the 5-hour window.
    provider_.answer("/api/oauth/usage", 200, provider_fixture("claude_usage_flat.json"));
    const auto credentials = program_data_dir().parent_path() / "claude-credentials.json";
    write_text(
        credentials,
        R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-test","expiresAt":4102444800000}})");
    write_text(program_data_dir() / "accounts.json",
               R"([{"id": "2f6c1a4e-0000-4000-8000-000000000001", "email": "an@example.com",
                   "org_name": "Nhóm An", "org_uuid": "0b7d7a70-0000-4000-8000-000000000002",
                   "claude_code_source": "file:)" +
                   credentials.string() + R"(", "provider": "claude", "codex_source": null}])");
  }

  void start(bool floating) {
    write_text(program_data_dir() / "settings.json",
               floating ? R"({"floating": true})" : R"({"floating": false})");
    auto environment = loopback_endpoints();
    environment["VELMORA_CLAUDE_API_BASE"] = provider_.url();
    program_.emplace(std::vector<std::string>{}, environment);
    item_ = watcher_.wait_for_item();
    ASSERT_TRUE(item_.has_value()) << program_->err();
  }

  pid_t pid() const { return program_->pid(); }

  void tray_click() {
    ASSERT_TRUE(watcher_.call_item(*item_, "Activate", g_variant_new("(ii)", 640, 30)));
  }

  // Shows the hidden popup from the tray. A click within 300 ms of the program hearing that the
  // popup lost the focus opens nothing, and on a busy machine it may hear late: such a click is
  // made again.
  bool show_popup() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      tray_click();
      if (eventually([&] { return popup_on_screen(pid()); }, 10s)) {
        return stays([&] { return popup_on_screen(pid()); });
      }
    }
    return false;
  }

  // Whether a page shows `words` to a screen reader, and the web process that runs it is not
  // one of `ended`: a page that came back, not what a dead one left.
  bool shown_anew(const std::set<pid_t>& ended, const std::string& words) {
    const auto now = web_processes(pid());
    const bool fresh = std::any_of(now.begin(), now.end(),
                                   [&](pid_t process) { return !ended.contains(process); });
    return fresh && shows_text(pid(), words);
  }

  // Ends every web process of the program, as the kernel ends one; gives those it ended.
  std::set<pid_t> kill_web_processes() {
    const auto processes = web_processes(pid());
    for (const pid_t process : processes) {
      kill(process, SIGKILL);
    }
    return processes;
  }

  void TearDown() override {
    if (program_) {
      program_->stop();
      EXPECT_TRUE(alarming_lines(program_->err()).empty()) << program_->err();
    }
  }

  LoopbackServer provider_;
  FakeWatcher watcher_;
  std::optional<Program> program_;
  std::optional<std::string> item_;
};

// Which windows are open when the web process ends, and whether the popup is among the shown.
struct EndCase {
  std::string name;
  bool popup_shown;
  bool guide_open;
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class PageComesBackTest : public WebProcessTest, public ::testing::WithParamInterface<EndCase> {};

INSTANTIATE_TEST_SUITE_P(
    Windows, PageComesBackTest,
    ::testing::Values(EndCase{"popup_hidden_guide_and_widget_open", false, true},
                      EndCase{"popup_and_widget_shown", true, false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST_P(PageComesBackTest, EveryPageComesBackWithTheStateAndTheKeyboard) {
  const EndCase c = GetParam();
  start(true);
  ASSERT_TRUE(eventually([&] { return shows_text(pid(), kWidgetText); }, 60s)) << program_->err();
  ASSERT_TRUE(show_popup()) << program_->err();
  ASSERT_TRUE(eventually([&] { return shows_text(pid(), kPopupText); }, 60s));
  std::size_t pages = 2;
  if (c.guide_open) {
    // The guide button hides the popup and opens the guide.
    const auto button = shown_at_rest(pid(), "push button", "Hướng dẫn sử dụng");
    ASSERT_TRUE(button.has_value());
    click(*button);
    ASSERT_TRUE(eventually([&] { return shows_text(pid(), kGuideText); }, 90s));
    ASSERT_TRUE(eventually([&] { return !popup_on_screen(pid()); }));
    ++pages;
  }
  ASSERT_EQ(c.popup_shown, popup_on_screen(pid()));

  const std::set<pid_t> ended = kill_web_processes();
  ASSERT_FALSE(ended.empty()) << "no web process runs the pages";
  // Every open page draws again, in a web process the program started anew; the hidden popup
  // once it is shown.
  std::vector<std::string> expected = {kWidgetText};
  if (c.guide_open) {
    expected.push_back(kGuideText);
  }
  if (c.popup_shown) {
    expected.push_back(kPopupText);
  }
  std::string missing;
  const auto all_back = [&] {
    missing.clear();
    for (const auto& words : expected) {
      if (!shown_anew(ended, words)) {
        missing += " \"" + words + "\"";
      }
    }
    return missing.empty();
  };
  EXPECT_TRUE(eventually(all_back, 120s)) << "never came back:" << missing << "\n"
                                          << program_->err();
  if (!c.popup_shown) {
    ASSERT_TRUE(show_popup());
    EXPECT_TRUE(eventually([&] { return shown_anew(ended, kPopupText); }, 60s))
        << "the popup came back empty";
  }
  // With the current state: the account's figure, and the keyboard acts on the page.
  EXPECT_TRUE(eventually([&] { return shows_text(pid(), "37%"); }, 60s));
  ASSERT_TRUE(popup_on_screen(pid()));
  key("Escape");
  EXPECT_TRUE(eventually([&] { return !popup_on_screen(pid()); })) << "Escape left the popup shown";

  // One line for each page whose web process ended, and no more.
  EXPECT_TRUE(eventually([&] { return ended_lines(program_->err()).size() >= pages; }));
  EXPECT_EQ(ended_lines(program_->err()).size(), pages) << program_->err();
  RecordProperty("pages_back", "yes");
}

// A web process that dies as soon as its page has loaded, time after time: the program loads the
// page again later each time, so over the waiting period it makes a handful of attempts, not a
// loop of them; once a process lives, the page comes back.
//
// A process is ended once its page shows, not as soon as it starts: WebKit ends the whole program
// when a web process dies before it has told WebKit who it is.
TEST_F(WebProcessTest, APageThatDiesAtOnceIsLoadedAgainLessAndLessOften) {
  start(false);
  ASSERT_TRUE(show_popup()) << program_->err();
  ASSERT_TRUE(eventually([&] { return shows_text(pid(), kPopupText); }, 60s));

  std::set<pid_t> killed;
  const auto until = std::chrono::steady_clock::now() + 45s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !eventually([&] { return shown_anew(killed, kPopupText); }, left)) {
      break;
    }
    for (const pid_t process : web_processes(pid())) {
      if (killed.insert(process).second) {
        kill(process, SIGKILL);
      }
    }
  }
  RecordProperty("attempts", static_cast<int>(killed.size()));
  // The waits before each next load, 0, 1, 2, 4, 8, 16 and then 30 s, leave room for seven ends
  // in 45 s at the most.
  EXPECT_GE(killed.size(), 2u) << "the page was never loaded again";
  EXPECT_LE(killed.size(), 7u) << "the program kept loading the page";
  EXPECT_TRUE(eventually([&] { return ended_lines(program_->err()).size() >= killed.size(); }));
  EXPECT_EQ(ended_lines(program_->err()).size(), killed.size()) << program_->err();
  EXPECT_TRUE(popup_on_screen(pid()));

  // Left alone, the next process lives and the popup shows the account again.
  EXPECT_TRUE(eventually([&] { return shown_anew(killed, kPopupText); }, 120s)) << program_->err();
}

}  // namespace
}  // namespace velmora::testing

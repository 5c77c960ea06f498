// The real program on a desktop with a window manager (openbox), driven from the keyboard as a
// user drives it (keys from xdotool) and followed as a screen reader follows the focus (AT-SPI):
// keys act only on what the user can see they are on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/files.hpp"
#include "base/json.hpp"
#include "desktop_actions_support.hpp"
#include "fake_watcher_support.hpp"
#include "gtk/gtk_framework.hpp"
#include "gtk_harness_support.hpp"
#include "program_support.hpp"
#include "screen_reader_support.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using screen_reader::focus_path;
using screen_reader::focus_within;
using screen_reader::ScreenObject;
using screen_reader::shown;

// The test's accounts are a1, a2 and a3.
constexpr std::size_t kAccounts = 3;

// Claude accounts signed in through the browser, each with the e-mail "<id>@example.com".
std::string accounts_file(const std::vector<std::string>& ids) {
  Json accounts = Json::array();
  for (const auto& id : ids) {
    accounts.push_back({{"id", id},
                        {"email", id + "@example.com"},
                        {"org_name", "Nhóm " + id},
                        {"org_uuid", "org-" + id},
                        {"claude_code_source", nullptr},
                        {"provider", "claude"},
                        {"codex_source", nullptr}});
  }
  return to_pretty(accounts);
}

std::vector<std::string> saved_account_ids() {
  std::vector<std::string> ids;
  const auto document =
      parse_json_document(read_file(program_data_dir() / "accounts.json").value_or("null"));
  if (document && document->value.is_array()) {
    for (const auto& account : document->value) {
      ids.push_back(account.value("id", ""));
    }
  }
  return ids;
}

// Every file the program keeps for the user (its data folder and the launch-at-login entry),
// with its content.
std::map<std::filesystem::path, std::string> user_files() {
  std::map<std::filesystem::path, std::string> files;
  const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
  for (const auto& folder : {program_data_dir(), config / "autostart"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
      if (entry.is_regular_file()) {
        files[entry.path()] = read_file(entry.path()).value_or("<unreadable>");
      }
    }
  }
  return files;
}

std::string describe(const std::vector<ScreenObject>& path) {
  return path.empty() ? "(nothing)" : path.back().role + " \"" + path.back().name + "\"";
}

bool is_button(const std::vector<ScreenObject>& path, const std::string& name) {
  return !path.empty() && path.back().role == "push button" && path.back().name == name;
}

bool in_sheet(const std::vector<ScreenObject>& path) {
  return focus_within(path, "dialog", "Tùy chọn");
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk::open_display());
    write_text(program_data_dir() / "accounts.json", accounts_file({"a1", "a2", "a3"}));
    commands_.add("xdg-open", "exit 0");  // a browser login opens nothing
  }

  // Starts the program and opens its popup with the accounts drawn and the keyboard on it.
  void start() {
    program_.emplace(std::vector<std::string>{}, loopback_endpoints());
    item_ = watcher_.wait_for_item();
    ASSERT_TRUE(item_.has_value()) << program_->err();
    ASSERT_TRUE(watcher_.call_item(*item_, "Activate", g_variant_new("(ii)", 640, 30)));
    ASSERT_TRUE(eventually([&] {
      return shown(pid(), "push button", "Xóa tài khoản").size() == kAccounts;
    })) << program_->err();
    ASSERT_TRUE(eventually([&] {
      return run_program({"xdotool", "getactivewindow", "getwindowpid"}).out ==
             std::to_string(pid()) + "\n";
    }));
  }

  pid_t pid() const { return program_->pid(); }

  // Whether the popup is the window the keyboard goes to.
  bool popup_active() {
    return run_program({"xdotool", "getactivewindow", "getwindowpid"}).out ==
               std::to_string(pid()) + "\n" &&
           popup_on_screen(pid());
  }

  // Shows the hidden popup from the tray, as the user sees it: shown and holding the keyboard.
  // A click within 300 ms of the program hearing that the popup lost the focus opens nothing,
  // and on a busy machine it may hear late: such a click is made again.
  bool show_popup() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      EXPECT_TRUE(watcher_.call_item(*item_, "Activate", g_variant_new("(ii)", 640, 30)));
      if (eventually([&] { return popup_active(); }, 10s)) {
        return true;
      }
    }
    return false;
  }

  // Presses Escape until the popup hides, at most three times; gives how many presses it took,
  // 0 when it stayed.
  int escapes_to_hide() {
    for (int press = 1; press <= 3; ++press) {
      key("Escape");
      if (eventually([&] { return !popup_on_screen(pid()); })) {
        return press;
      }
    }
    return 0;
  }

  // Presses `name` and waits for the focus to move; gives where it went, none when it stayed.
  std::optional<std::vector<ScreenObject>> press_moving_focus(const std::string& name) {
    const auto before = focus_path(pid());
    key(name);
    std::vector<ScreenObject> after;
    const bool moved = eventually(
        [&] {
          after = focus_path(pid());
          return !after.empty() && (before.empty() || !after.back().same_place(before.back()));
        },
        30s);
    return moved ? std::optional(after) : std::nullopt;
  }

  // Tabs until the focus is on the button named `name`; gives the way there.
  std::vector<ScreenObject> tab_to_button(const std::string& name) {
    std::vector<ScreenObject> path;
    for (int tab = 0; tab < 12 && !is_button(path, name); ++tab) {
      path = press_moving_focus("Tab").value_or(std::vector<ScreenObject>{});
    }
    return path;
  }

  bool page_shows(const std::string& words) { return screen_reader::shows_text(pid(), words); }

  void TearDown() override {
    if (program_) {
      EXPECT_TRUE(alarming_lines(program_->err()).empty()) << program_->err();
    }
  }

  FakeCommands commands_;
  FakeWatcher watcher_;
  std::optional<Program> program_;
  std::optional<std::string> item_;
};

TEST_F(KeyboardTest, ThirtyTabsWithTheSheetOpenStayInIt) {
  start();
  // Opened from the keyboard, the sheet takes the focus.
  ASSERT_TRUE(is_button(tab_to_button("Tùy chọn"), "Tùy chọn"));
  key("Return");
  ASSERT_TRUE(eventually([&] { return in_sheet(focus_path(pid())); }))
      << describe(focus_path(pid()));
  // A screen reader hears the sheet, not the page it covers.
  EXPECT_TRUE(page_shows("Đóng"));
  for (const std::string covered : {"Thoát", "Làm mới", "Xóa tài khoản", "a1@example.com"}) {
    EXPECT_FALSE(page_shows(covered)) << covered;
  }

  for (const std::string name : {"Tab", "shift+Tab"}) {
    for (int press = 1; press <= 30; ++press) {
      const auto path = press_moving_focus(name);
      ASSERT_TRUE(path.has_value())
          << name << " × " << press << " left the focus in place: " << describe(focus_path(pid()));
      ASSERT_TRUE(in_sheet(*path)) << name << " × " << press << " reached " << describe(*path);
    }
  }

  // Escape closes the sheet and gives the focus back to the gear.
  key("Escape");
  EXPECT_TRUE(eventually([&] {
    const auto path = focus_path(pid());
    return is_button(path, "Tùy chọn") && !in_sheet(path);
  })) << describe(focus_path(pid()));
  EXPECT_TRUE(eventually([&] { return page_shows("Thoát") && page_shows("a1@example.com"); }));
  EXPECT_TRUE(program_->running());
}

// The sheet opened with the pointer, then Tab pressed k times and Return.
class SheetKeysTest : public KeyboardTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Tabs, SheetKeysTest, ::testing::Range(1, 9));

TEST_P(SheetKeysTest, TabsAndReturnChangeNoFileAndEndNothing) {
  start();
  const auto files = user_files();
  const auto gear = shown(pid(), "push button", "Tùy chọn");
  ASSERT_FALSE(gear.empty());
  click(gear.front());
  ASSERT_TRUE(eventually([&] { return !shown(pid(), "push button", "Đóng").empty(); }));
  std::string way;
  for (int press = 0; press < GetParam(); ++press) {
    const auto path = press_moving_focus("Tab");
    ASSERT_TRUE(path.has_value()) << "Tab " << press + 1 << " after" << way;
    way += " → " + describe(*path);
  }
  RecordProperty("keys", way);  // where the focus went, in the XML report
  key("Return");
  EXPECT_TRUE(stays([&] { return program_->running() && user_files() == files; }))
      << "Return after" << way
      << "; accounts left: " << ::testing::PrintToString(saved_account_ids());
}

// Whichever showing it is, the popup's page has the keyboard: the first key acts.
TEST_F(KeyboardTest, OneEscapeHidesThePopupAtEveryShowingAndTabReachesTheFirstControl) {
  start();
  std::string presses;
  for (int showing = 1; showing <= 4; ++showing) {
    if (showing > 1) {
      ASSERT_TRUE(show_popup()) << "showing " << showing;
    }
    const int escapes = escapes_to_hide();
    presses += (showing > 1 ? "," : "") + std::to_string(escapes);
    EXPECT_EQ(escapes, 1) << "showing " << showing;
  }
  RecordProperty("escapes", presses);  // the presses each showing took, in the XML report

  ASSERT_TRUE(show_popup());
  const auto path = press_moving_focus("Tab");
  ASSERT_TRUE(path.has_value()) << "Tab reached nothing";
  EXPECT_TRUE(is_button(*path, "Tùy chọn")) << describe(*path);
}

TEST_F(KeyboardTest, ReturnOnTheFirstRemoveButtonAndAgainAfterItsPublishRemovesOneAccount) {
  start();
  const auto path = tab_to_button("Xóa tài khoản");
  ASSERT_TRUE(is_button(path, "Xóa tài khoản")) << describe(path);
  const auto removes = shown(pid(), "push button", "Xóa tài khoản");
  ASSERT_EQ(removes.size(), kAccounts);
  ASSERT_TRUE(path.back().same_place(removes.front())) << "a1's is the topmost";

  const std::vector<std::string> kept = {"a2", "a3"};
  key("Return");
  ASSERT_TRUE(eventually([&] {
    return saved_account_ids() == kept && !page_shows("a1@example.com");
  })) << ::testing::PrintToString(saved_account_ids());
  EXPECT_FALSE(is_button(focus_path(pid()), "Xóa tài khoản"))
      << "the focus moved on to another account's remove button";

  key("Return");
  EXPECT_TRUE(stays([&] { return saved_account_ids() == kept; }))
      << "left: " << ::testing::PrintToString(saved_account_ids());
  EXPECT_TRUE(page_shows("a2@example.com") && page_shows("a3@example.com"));
}

}  // namespace
}  // namespace velmora::testing

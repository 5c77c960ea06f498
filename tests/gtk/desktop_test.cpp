// The real program on a desktop with a window manager (openbox), driven as a user drives it:
// pointer clicks found through the accessibility tree, as a screen reader finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>

#include "base/files.hpp"
#include "base/json.hpp"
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
using screen_reader::ScreenObject;
using screen_reader::shown;
using screen_reader::shown_at_rest;
using screen_reader::shows_text;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

std::vector<XWindow> viewable_windows(pid_t pid) {
  std::vector<XWindow> viewable;
  for (const auto& window : x_windows(".*", pid)) {
    if (window.viewable && window.width > 10 &&
        !(window.width == kScreenWidth && window.height == kScreenHeight)) {  // not the root
      viewable.push_back(window);
    }
  }
  return viewable;
}

// An open menu or drop-down list of the program: a window of its own, as AT-SPI shows it.
bool menu_open(pid_t pid) {
  return !shown(pid, "window").empty();
}

// The application's own window of that size, not the frame the window manager put around it.
std::optional<XWindow> shown_window(pid_t pid, int width, int height) {
  for (const auto& window : viewable_windows(pid)) {
    if (window.width == width && window.height == height &&
        window.net_wm_state.find("not found") == std::string::npos) {
      return window;
    }
  }
  return std::nullopt;
}

// Waits for the window of that size; none when it never shows.
std::optional<XWindow> wait_for_window(pid_t pid, int width, int height) {
  std::optional<XWindow> found;
  eventually([&] { return (found = shown_window(pid, width, height)).has_value(); });
  return found;
}

bool popup_shown(pid_t pid) {
  return shown_window(pid, 370, 600).has_value();
}

// An account adopted from the Claude Code sign-in in `credentials`, its id ending in `number`
// (two digits).
Json claude_code_account(const std::string& number, const std::string& email,
                         const std::filesystem::path& credentials) {
  return Json{{"id", "2f6c1a4e-0000-4000-8000-0000000000" + number},
              {"email", email},
              {"org_name", ""},
              {"org_uuid", ""},
              {"claude_code_source", "file:" + credentials.string()},
              {"provider", "claude"},
              {"codex_source", nullptr}};
}

// Opens the settings sheet of the shown popup and ticks the floating widget's box, by pointer.
void turn_the_widget_on_in_the_sheet(pid_t pid) {
  for (const auto& [role, name] :
       {std::pair{"push button", "Tùy chọn"}, std::pair{"check box", "Cửa sổ nổi mini"}}) {
    const auto object = shown_at_rest(pid, role, name);
    ASSERT_TRUE(object.has_value()) << name;
    click(*object);
  }
}

// Shown, and still shown all through the second after: a popup that flickers away fails.
bool popup_stays(pid_t pid) {
  return eventually([&] { return popup_shown(pid); }, 60s) &&
         stays([&] { return popup_shown(pid); });
}

Json saved_settings() {
  auto document =
      parse_json_document(read_file(program_data_dir() / "settings.json").value_or("null"));
  return document ? document->value : Json();
}

std::string active_window() {
  std::string id = run_program({"xdotool", "getactivewindow"}).out;
  return id.substr(0, id.find('\n'));
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk::open_display());
    write_text(program_data_dir() / "accounts.json", R"([
      {"id": "2f6c1a4e-0000-4000-8000-000000000001", "email": "an@example.com",
       "org_name": "Nhóm An", "org_uuid": "0b7d7a70-0000-4000-8000-000000000002",
       "claude_code_source": null, "provider": "claude", "codex_source": null}])");
  }

  void start(std::map<std::string, std::optional<std::string>> environment = loopback_endpoints()) {
    program_.emplace(std::vector<std::string>{}, std::move(environment));
    item_ = watcher_.wait_for_item();
    ASSERT_TRUE(item_.has_value()) << program_->err();
  }

  void tray_click(int x, int y) {
    ASSERT_TRUE(watcher_.call_item(*item_, "Activate", g_variant_new("(ii)", x, y)));
  }

  // Opens the hidden popup with `open` (a tray click, a second launch) and checks that it stays.
  // The program ignores a toggle that comes within 300 ms of hiding the popup on focus loss, and
  // on a busy machine it may hear of that loss well after the popup went: a toggle that opened
  // nothing is made again.
  bool reopen_popup(const std::function<void()>& open) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      open();
      if (eventually([&] { return popup_shown(pid()); }, 10s)) {
        return stays([&] { return popup_shown(pid()); });
      }
    }
    return false;
  }

  pid_t pid() const { return program_->pid(); }

  // Whatever the program printed to its end counts, the web process's lines included.
  void TearDown() override {
    if (program_) {
      program_->stop();
      EXPECT_TRUE(alarming_lines(program_->err()).empty()) << program_->err();
    }
  }

  FakeWatcher watcher_;
  std::optional<Program> program_;
  std::optional<std::string> item_;
};

// Opens each list of the settings sheet with the pointer and picks a choice with it: the popup
// stays open throughout and the choice is saved.
void choose_in_every_list(pid_t pid) {
  const auto gear = shown_at_rest(pid, "push button", "Tùy chọn");
  ASSERT_TRUE(gear.has_value());
  click(*gear);
  // Each list, the place of the choice among its choices, and what the choice saves.
  struct Choice {
    std::string key;
    int index;
    int count;
    Json saved;
  };
  const Choice choices[] = {{"menubar", 1, 2, "compact"}, {"refresh_secs", 3, 4, 600}};
  std::size_t list = 0;
  for (const auto& choice : choices) {
    const auto select = shown_at_rest(pid, "combo box", "", list++);
    ASSERT_TRUE(select.has_value()) << choice.key;
    click(*select);
    // Open, and at rest where it opened.
    const auto menu = shown_at_rest(pid, "window");
    ASSERT_TRUE(menu.has_value()) << "the list of " << choice.key << " did not open";
    EXPECT_TRUE(popup_stays(pid)) << "the open list of " << choice.key << " hid the popup";
    // The choices share the list's height equally.
    click(menu->x + menu->width / 2,
          menu->y + menu->height * (2 * choice.index + 1) / (2 * choice.count));
    EXPECT_TRUE(eventually([&] {
      const Json settings = saved_settings();
      return settings.is_object() && settings.value(choice.key, Json()) == choice.saved;
    })) << saved_settings().dump();
    EXPECT_TRUE(eventually([&] { return !menu_open(pid); }));
    EXPECT_TRUE(popup_stays(pid)) << "choosing in the list of " << choice.key << " hid the popup";
  }
}

// The tray item is out before the pages have loaded: a click at that moment still opens the
// popup with the accounts, and it stays open.
TEST_F(DesktopTest, AClickAsSoonAsTheTrayIsOutShowsThePopupWithItsAccounts) {
  start();
  tray_click(640, 30);
  ASSERT_TRUE(popup_stays(pid())) << program_->err();
  const auto shows_account = [&] { return shows_text(pid(), "an@example.com"); };
  EXPECT_TRUE(eventually(shows_account));
  EXPECT_TRUE(stays([&] { return popup_shown(pid()); }));
  EXPECT_TRUE(shows_account());
}

TEST_F(DesktopTest, TheListsOfTheSettingsSheetKeepThePopupOpen) {
  start();
  tray_click(640, 30);
  ASSERT_TRUE(popup_stays(pid())) << program_->err();
  choose_in_every_list(pid());
  // The sheet still works: Escape closes it, a second Escape hides the popup.
  key("Escape");
  EXPECT_TRUE(eventually([&] { return shown(pid(), "push button", "Đóng").empty(); }, 60s))
      << "Escape left the sheet open";
  EXPECT_TRUE(popup_stays(pid()));
  key("Escape");
  EXPECT_TRUE(eventually([&] { return !popup_shown(pid()); }));
}

// Whether a window of the process is on the screen at the object's place.
bool window_shown_at(pid_t pid, const ScreenObject& object) {
  for (const auto& window : x_windows(".*", pid)) {
    if (window.viewable && window.x == object.x && window.y == object.y &&
        window.width == object.width && window.height == object.height) {
      return true;
    }
  }
  return false;
}

// The accessibility bridge keeps what it told a screen reader about for a while, and drops a
// destroyed object at once only while some screen reader is connected. A drop-down list of the
// settings sheet opens while a screen reader listens and closes once it has gone; the next
// screen reader has the program describe all it keeps, the closed list's window among it.
TEST_F(DesktopTest, AClosedListIsDescribedToTheNextScreenReaderWithoutACritical) {
  start();
  tray_click(640, 30);
  ASSERT_TRUE(popup_stays(pid())) << program_->err();
  const auto gear = shown_at_rest(pid(), "push button", "Tùy chọn");
  ASSERT_TRUE(gear.has_value());
  click(*gear);
  const auto list = shown_at_rest(pid(), "combo box");
  ASSERT_TRUE(list.has_value());

  std::optional<ScreenObject> open;
  {
    screen_reader::ConnectedReader listening(pid());
    ASSERT_TRUE(listening.connected());
    click(*list);
    // The open list is a window of its own.
    open = shown_at_rest(pid(), "window");
    ASSERT_TRUE(open.has_value()) << "the list did not open";
    ASSERT_TRUE(eventually([&] { return window_shown_at(pid(), *open); }));
    ASSERT_TRUE(listening.leave());
  }
  key("Escape");
  ASSERT_TRUE(eventually([&] { return !window_shown_at(pid(), *open); }))
      << "the list did not close";
  // Criticals are looked for in what the program printed, when it stops.
  EXPECT_TRUE(screen_reader::kept_objects(pid()).has_value());
}

TEST_F(DesktopTest, TickingTheFloatingBoxOpensTheWidgetWithoutTakingTheFocus) {
  start();
  tray_click(640, 30);
  ASSERT_TRUE(popup_stays(pid()));
  const std::string popup_id = active_window();
  const auto gear = shown_at_rest(pid(), "push button", "Tùy chọn");
  ASSERT_TRUE(gear.has_value());
  click(*gear);
  const auto box = shown_at_rest(pid(), "check box", "Cửa sổ nổi mini");
  ASSERT_TRUE(box.has_value());
  click(*box);
  ASSERT_TRUE(eventually([&] { return shown_window(pid(), 250, 120).has_value(); }));
  EXPECT_TRUE(popup_stays(pid()));
  EXPECT_EQ(active_window(), popup_id);
  EXPECT_EQ(saved_settings().value("floating", Json()), Json(true));
}

// The windows the window manager manages, bottom to top, as X window ids in decimal.
std::vector<std::string> stacking_order() {
  const std::string line = run_program({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
  std::vector<std::string> ids;
  const auto hash = line.find('#');
  std::istringstream list(hash == std::string::npos ? "" : line.substr(hash + 1));
  for (std::string id; std::getline(list, id, ',');) {
    ids.push_back(std::to_string(std::stoul(id, nullptr, 16)));
  }
  return ids;
}

// Whether window `upper` is stacked above window `lower`.
bool stacked_above(const std::string& upper, const std::string& lower) {
  const auto order = stacking_order();
  const auto up = std::find(order.begin(), order.end(), upper);
  const auto low = std::find(order.begin(), order.end(), lower);
  return up != order.end() && low != order.end() && up > low;
}

// Both are above all other windows; the popup, which the user is working in, is above the
// widget even when the widget appears after it and then grows across it.
TEST_F(DesktopTest, TheWidgetTurnedOnFromTheSheetStaysBelowThePopup) {
  // Eight accounts with usage: the widget grows to eight cells, over the popup's top.
  LoopbackServer provider;
  provider.answer("/api/oauth/usage", 200, provider_fixture("claude_usage_flat.json"));
  const auto credentials = program_data_dir().parent_path() / "claude-credentials.json";
  write_text(credentials,
             R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-test","expiresAt":4102444800000}})");
  Json accounts = Json::array();
  for (int i = 1; i <= 8; ++i) {
    const std::string number = "0" + std::to_string(i);
    accounts.push_back(claude_code_account(number, "an" + number + "@example.com", credentials));
  }
  write_text(program_data_dir() / "accounts.json", accounts.dump());
  auto environment = loopback_endpoints();
  environment["VELMORA_CLAUDE_API_BASE"] = provider.url();
  start(environment);
  tray_click(640, 30);
  ASSERT_TRUE(popup_stays(pid()));
  ASSERT_NO_FATAL_FAILURE(turn_the_widget_on_in_the_sheet(pid()));
  // 2 × (1 + 15) + 8 × 82 + 7 × 14 wide: its right edge 16 from the screen's, over the popup.
  const auto widget = wait_for_window(pid(), 786, 120);
  ASSERT_TRUE(widget.has_value()) << "the widget did not open with its eight cells";
  const auto popup = wait_for_window(pid(), 370, 600);
  ASSERT_TRUE(popup.has_value());
  ASSERT_LT(widget->x, popup->x + popup->width);
  const bool above = eventually([&] { return stacked_above(popup->id, widget->id); });
  RecordProperty("popup_above_widget", above ? "yes" : "no");
  EXPECT_TRUE(above) << ::testing::PrintToString(stacking_order());
  EXPECT_TRUE(stays([&] { return stacked_above(popup->id, widget->id); }))
      << ::testing::PrintToString(stacking_order());
  EXPECT_TRUE(popup_shown(pid()));
}

TEST_F(DesktopTest, ARightClickOpensNoMenuInAnyWindow) {
  write_text(program_data_dir() / "settings.json", R"({"floating": true})");
  start();
  ASSERT_TRUE(eventually([&] { return shown_window(pid(), 250, 120).has_value(); }));
  tray_click(640, 30);
  ASSERT_TRUE(popup_stays(pid()));
  const auto popup_found = wait_for_window(pid(), 370, 600);
  ASSERT_TRUE(popup_found.has_value());
  const XWindow popup = *popup_found;
  const auto widget_found = wait_for_window(pid(), 250, 120);
  ASSERT_TRUE(widget_found.has_value());
  const XWindow widget = *widget_found;
  // The program's windows once the window manager has framed them all.
  std::size_t windows = 0;
  ASSERT_TRUE(eventually([&] {
    const std::size_t before = windows;
    windows = viewable_windows(pid()).size();
    return windows == before;
  }));
  for (const XWindow& window : {popup, widget}) {
    click(window.x + window.width / 2, window.y + window.height - 20, 3);
    EXPECT_TRUE(stays([&] {
      return !menu_open(pid()) && viewable_windows(pid()).size() == windows;
    })) << "a menu or window opened on a right click in window "
        << window.id;
  }
  EXPECT_TRUE(popup_shown(pid()));
}

TEST_F(DesktopTest, TheWidgetStaysOutOfTheTaskbarWhileTheGuideIsOpen) {
  write_text(program_data_dir() / "settings.json", R"({"floating": true})");
  start();
  ASSERT_TRUE(eventually([&] { return shown_window(pid(), 250, 120).has_value(); }));
  tray_click(640, 30);
  ASSERT_TRUE(popup_stays(pid()));
  const auto guide_button = shown_at_rest(pid(), "push button", "Hướng dẫn sử dụng");
  ASSERT_TRUE(guide_button.has_value());
  click(*guide_button);
  // The guide is the one window 760 wide (the screen is too low for all of its height).
  const auto guide = [&] {
    for (const auto& window : viewable_windows(pid())) {
      if (window.width == 760 && window.net_wm_state.find("not found") == std::string::npos) {
        return std::optional<XWindow>(window);
      }
    }
    return std::optional<XWindow>();
  };
  // A new window with a page of its own: slow to come on a busy machine.
  ASSERT_TRUE(eventually([&] { return guide().has_value(); }, 90s));
  // The application turned regular before it made the guide.
  const auto widget_found = wait_for_window(pid(), 250, 120);
  ASSERT_TRUE(widget_found.has_value());
  const XWindow widget = *widget_found;
  EXPECT_NE(widget.net_wm_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos)
      << widget.net_wm_state;
  EXPECT_NE(widget.net_wm_state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos)
      << widget.net_wm_state;
  EXPECT_EQ(guide()->net_wm_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
}

TEST_F(DesktopTest, ThePopupStaysInsideTheScreenWhereverTheTrayIs) {
  start();
  struct Place {
    int x;
    int y;
    int left;
    int top;
  };
  // The screen has no panel, so the work area is the whole screen.
  const Place places[] = {
      {0, 0, 0, 0},
      {kScreenWidth - 1, 0, kScreenWidth - 370, 0},
      {1250, 24, kScreenWidth - 370, 24},  // near the right edge of a top panel
      {0, kScreenHeight - 1, 0, kScreenHeight - 1 - 600},
      {kScreenWidth - 1, kScreenHeight - 1, kScreenWidth - 370, kScreenHeight - 1 - 600},
      {640, 500, 640 - 185, 0},  // lower half: above the point, as far as the screen allows
  };
  for (const Place& place : places) {
    ASSERT_TRUE(reopen_popup([&] { tray_click(place.x, place.y); })) << place.x << "," << place.y;
    const auto popup_found = wait_for_window(pid(), 370, 600);
    ASSERT_TRUE(popup_found.has_value());
    const XWindow popup = *popup_found;
    EXPECT_EQ(popup.x, place.left) << place.x << "," << place.y;
    EXPECT_EQ(popup.y, place.top) << place.x << "," << place.y;
    EXPECT_GE(popup.x, 0);
    EXPECT_GE(popup.y, 0);
    EXPECT_LE(popup.x + popup.width, kScreenWidth);
    EXPECT_LE(popup.y + popup.height, kScreenHeight);
    tray_click(place.x, place.y);
    ASSERT_TRUE(eventually([&] { return !popup_shown(pid()); }));
  }
}

TEST_F(DesktopTest, WithoutAWindowManagerEveryShowEndsOnScreen) {
  const Status stopped = stop_window_manager();
  ASSERT_TRUE(stopped.ok()) << stopped.error().text;
  start();
  tray_click(640, 30);
  ASSERT_TRUE(popup_stays(pid())) << program_->err();
  choose_in_every_list(pid());
  // After the lists' grabs, every way of showing the popup still leaves it on screen.
  for (int round = 0; round < 3; ++round) {
    tray_click(640, 30);
    ASSERT_TRUE(eventually([&] { return !popup_shown(pid()); }));
    EXPECT_TRUE(reopen_popup([&] {
      if (round == 1) {
        Program second({}, loopback_endpoints());
        EXPECT_EQ(second.wait(), 0);
      } else {
        tray_click(640, 30);
      }
    })) << "round "
        << round;
  }
}

// A panel along the right edge of the screen, `width` wide, that keeps windows out of its strip:
// the work area ends where it begins.
class RightPanel {
 public:
  explicit RightPanel(int width) : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, kScreenHeight);
    gtk_window_move(GTK_WINDOW(window_), kScreenWidth - width, 0);
    gtk_widget_realize(window_);
    // left, right, top, bottom, then the start and end of each strip
    const gulong strut[12] = {0, static_cast<gulong>(width), 0, 0, 0, 0,
                              0, kScreenHeight - 1,          0, 0, 0, 0};
    gdk_property_change(gtk_widget_get_window(window_),
                        gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(strut), 12);
    gtk_widget_show(window_);
    gdk_display_flush(gdk_display_get_default());
  }
  RightPanel(const RightPanel&) = delete;
  RightPanel& operator=(const RightPanel&) = delete;
  ~RightPanel() {
    gtk_widget_destroy(window_);
    gdk_display_flush(gdk_display_get_default());
  }

 private:
  GtkWidget* window_;
};

// The work area as the window manager publishes it: x, y, width, height.
std::string work_area() {
  const std::string line = run_program({"xprop", "-root", "_NET_WORKAREA"}).out;
  const auto equals = line.find("= ");
  return equals == std::string::npos ? "" : line.substr(equals + 2, line.find('\n') - equals - 2);
}

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool holds(const Box& inner) const {
    return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width &&
           inner.y + inner.height <= y + height;
  }
  bool overlaps(const Box& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
           other.y < y + height;
  }
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << box.width << "x" << box.height << "+" << box.x << "+" << box.y;
}

Box box_of(const ScreenObject& object) {
  return {object.x, object.y, object.width, object.height};
}

// One cell of the widget as a screen reader finds it: the number over the ring, the caption
// with the short name, the weekly line.
struct WidgetCell {
  std::optional<Box> number;
  std::optional<Box> caption;
  std::optional<Box> weekly;
};

// The cells of the widget, by caption, of the accounts whose short names are given.
std::map<std::string, WidgetCell> widget_cells(pid_t pid, const std::vector<std::string>& names) {
  std::map<std::string, WidgetCell> cells;
  const auto objects = screen_reader::objects(pid);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const ScreenObject& object = objects[i];
    if (object.width <= 0) {
      continue;
    }
    for (const std::string& name : names) {
      // In document order: the ring's number, then the caption, then the weekly line.
      if (object.text.rfind(name, 0) != 0) {
        continue;
      }
      WidgetCell& cell = cells[name];
      cell.caption = box_of(object);
      for (std::size_t j = i; j-- > 0;) {
        if (objects[j].text.find(" %") != std::string::npos && objects[j].width > 0) {
          cell.number = box_of(objects[j]);
          break;
        }
      }
      for (std::size_t j = i + 1; j < objects.size(); ++j) {
        if (objects[j].text.rfind("Tuần ", 0) == 0 && objects[j].width > 0) {
          cell.weekly = box_of(objects[j]);
          break;
        }
      }
    }
  }
  return cells;
}

// The widget with a given number of accounts that have usage, on the whole screen or beside a
// panel on the right.
struct WidgetCase {
  int accounts;
  int panel_width;
};

class FloatingWidgetTest : public DesktopTest, public ::testing::WithParamInterface<WidgetCase> {};

INSTANTIATE_TEST_SUITE_P(Accounts, FloatingWidgetTest,
                         ::testing::Values(WidgetCase{1, 0}, WidgetCase{2, 0}, WidgetCase{3, 0},
                                           WidgetCase{4, 0}, WidgetCase{5, 0}, WidgetCase{6, 0},
                                           WidgetCase{7, 0}, WidgetCase{8, 0}, WidgetCase{9, 0},
                                           WidgetCase{10, 0}, WidgetCase{11, 0}, WidgetCase{12, 0},
                                           WidgetCase{12, 300}),
                         [](const ::testing::TestParamInfo<WidgetCase>& info) {
                           return std::to_string(info.param.accounts) +
                                  (info.param.panel_width > 0 ? "_beside_a_panel" : "");
                         });

TEST_P(FloatingWidgetTest, ShowsEveryAccountWhollyInsideTheWindow) {
  const WidgetCase c = GetParam();
  LoopbackServer provider;
  provider.answer("/api/oauth/usage", 200, provider_fixture("claude_usage_flat.json"));
  const auto credentials = program_data_dir().parent_path() / "claude-credentials.json";
  write_text(credentials,
             R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-test","expiresAt":4102444800000}})");
  // Short names of ten wide letters: captions as wide as they get.
  std::vector<std::string> names;
  Json accounts = Json::array();
  for (int i = 0; i < c.accounts; ++i) {
    const std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
    names.push_back(std::string("WMWMWMWM") + number);
    accounts.push_back(claude_code_account(number, names.back() + "@example.com", credentials));
  }
  write_text(program_data_dir() / "accounts.json", accounts.dump());
  write_text(program_data_dir() / "settings.json", R"({"floating": true})");
  std::optional<RightPanel> panel;
  Box area{0, 0, kScreenWidth, kScreenHeight};
  if (c.panel_width > 0) {
    panel.emplace(c.panel_width);
    area.width -= c.panel_width;
    // The first desktop's, the one shown.
    ASSERT_TRUE(eventually([&] {
      return work_area().rfind(
                 "0, 0, " + std::to_string(area.width) + ", " + std::to_string(area.height), 0) ==
             0;
    })) << work_area();
  }
  auto environment = loopback_endpoints();
  environment["VELMORA_CLAUDE_API_BASE"] = provider.url();
  start(environment);

  // The widget is the program's one shown window: the popup stays hidden.
  const auto widget = [&]() -> std::optional<Box> {
    for (const auto& window : viewable_windows(pid())) {
      if (window.net_wm_state.find("_NET_WM_STATE_ABOVE") != std::string::npos) {
        return Box{window.x, window.y, window.width, window.height};
      }
    }
    return std::nullopt;
  };
  std::optional<Box> window;
  std::map<std::string, WidgetCell> cells;
  const auto all_shown = [&] {
    window = widget();
    cells = widget_cells(pid(), names);
    return window && cells.size() == names.size() &&
           std::all_of(cells.begin(), cells.end(), [&](const auto& entry) {
             const WidgetCell& cell = entry.second;
             return cell.number && cell.caption && cell.weekly && window->holds(*cell.number) &&
                    window->holds(*cell.caption) && window->holds(*cell.weekly);
           });
  };
  // The rings rise into place as they appear, again with each snapshot: the cells are measured
  // once all have settled. A screen reader's look takes seconds on a busy machine.
  EXPECT_TRUE(eventually(all_shown, 60s) && eventually(all_shown, 60s))
      << ::testing::PrintToString(window ? *window : Box{});
  ASSERT_TRUE(window.has_value());
  for (const auto& [name, cell] : cells) {
    ASSERT_TRUE(cell.number && cell.caption && cell.weekly) << name;
    EXPECT_TRUE(window->holds(*cell.number))
        << name << ": ring " << *cell.number << " in " << *window;
    EXPECT_TRUE(window->holds(*cell.caption))
        << name << ": caption " << *cell.caption << " in " << *window;
    EXPECT_TRUE(window->holds(*cell.weekly))
        << name << ": weekly line " << *cell.weekly << " in " << *window;
    for (const auto& [other, other_cell] : cells) {
      if (other != name && other_cell.caption) {
        EXPECT_FALSE(cell.caption->overlaps(*other_cell.caption)) << name << " and " << other;
      }
    }
  }
  EXPECT_GE(window->width, 250);
  EXPECT_TRUE(area.holds(*window)) << *window << " outside the work area " << area;
  if (c.panel_width == 0) {
    EXPECT_EQ(window->height, 120) << "one row";
    EXPECT_EQ(window->y, 48);
    EXPECT_EQ(window->x + window->width, kScreenWidth - 16) << *window;
  } else {
    EXPECT_GT(window->height, 120) << "more than one row";
    EXPECT_EQ(window->x + window->width, area.width) << *window;
  }
  // Still so through the second after: the window took its size for good.
  EXPECT_TRUE(stays([&] {
    const auto now = widget();
    return now && now->width == window->width && now->height == window->height;
  }));
  save_screenshot("floating-widget-" + std::to_string(c.accounts) +
                  (c.panel_width > 0 ? "-beside-a-panel" : ""));
}

// The colour of a pixel of the screen as it is shown, the compositor's work included.
struct Colour {
  int red = 0;
  int green = 0;
  int blue = 0;

  int distance(const Colour& other) const {
    return std::abs(red - other.red) + std::abs(green - other.green) + std::abs(blue - other.blue);
  }
};

Colour screen_pixel(GdkPixbuf* screen, int x, int y) {
  const guchar* pixel = gdk_pixbuf_read_pixels(screen) +
                        static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(screen) +
                        static_cast<std::ptrdiff_t>(x) * gdk_pixbuf_get_n_channels(screen);
  return {pixel[0], pixel[1], pixel[2]};
}

TEST_F(DesktopTest, TheWidgetShowsTheDesktopOutsideItsRoundCorners) {
  write_text(program_data_dir() / "settings.json", R"({"floating": true})");
  start();
  ASSERT_TRUE(eventually([&] { return shown_window(pid(), 250, 120).has_value(); }));
  const auto widget_found = wait_for_window(pid(), 250, 120);
  ASSERT_TRUE(widget_found.has_value());
  const XWindow widget = *widget_found;
  // The 18 px corners: their outermost pixels lie outside the rounded glass.
  const std::pair<int, int> corners[] = {
      {widget.x + 1, widget.y + 1},
      {widget.x + widget.width - 2, widget.y + 1},
      {widget.x + 1, widget.y + widget.height - 2},
      {widget.x + widget.width - 2, widget.y + widget.height - 2}};
  std::string seen;
  // Once the page has drawn and the compositor has shown it: the dark glass inside, the
  // desktop outside its corners.
  const auto shows_the_glass = [&] {
    GdkPixbuf* screen = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0,
                                                   kScreenWidth, kScreenHeight);
    if (screen == nullptr) {
      return false;
    }
    const Colour desktop = screen_pixel(screen, widget.x - 30, widget.y + 60);
    const int glass = screen_pixel(screen, widget.x + 8, widget.y + 60).distance(desktop);
    bool shows = glass > 30;
    seen = "glass " + std::to_string(glass);
    for (const auto& [x, y] : corners) {
      const int corner = screen_pixel(screen, x, y).distance(desktop);
      shows = shows && corner <= 6;
      seen +=
          ", corner " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(corner);
    }
    g_object_unref(screen);
    return shows;
  };
  EXPECT_TRUE(eventually(shows_the_glass, 60s)) << seen;
  save_screenshot("floating-widget-composited");
}

// ASCII letters in lower case, for comparing texts that the style sheet shows in capitals.
std::string folded(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

TEST_F(DesktopTest, AScreenReaderHearsEveryTextOfThePopupAndTheWidget) {
  // A Claude Code sign-in with usage, a Codex account with a plan, and a newer release.
  LoopbackServer provider;
  provider.answer("/api/oauth/usage", 200, provider_fixture("claude_usage_flat.json"));
  provider.answer("/latest.json", 200,
                  R"({"version": "1.0.3", "notes": "", "pub_date": "2026-12-20T00:00:00Z",)"
                  R"( "url": "http://127.0.0.1:9/release", "signature": "c2ln"})");
  const auto credentials = program_data_dir().parent_path() / "claude-credentials.json";
  write_text(credentials,
             R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-test","expiresAt":4102444800000}})");
  write_text(program_data_dir() / "accounts.json",
             R"([{"id": "2f6c1a4e-0000-4000-8000-000000000001", "email": "an@example.com",
                 "org_name": "Nhóm An", "org_uuid": "0b7d7a70-0000-4000-8000-000000000002",
                 "claude_code_source": "file:)" +
                 credentials.string() + R"(", "provider": "claude", "codex_source": null},
                {"id": "2f6c1a4e-0000-4000-8000-000000000003", "email": "minh@example.com",
                 "org_name": "ChatGPT Plus", "org_uuid": "0b7d7a70-0000-4000-8000-000000000004",
                 "claude_code_source": null, "provider": "codex", "codex_source": null}])");
  auto environment = loopback_endpoints();
  environment["VELMORA_CLAUDE_API_BASE"] = provider.url();
  environment["VELMORA_UPDATE_MANIFEST_URL"] = provider.url("/latest.json");
  start(environment);
  tray_click(640, 30);
  ASSERT_TRUE(popup_stays(pid()));
  // The widget, opened from the sheet, which then closes.
  ASSERT_NO_FATAL_FAILURE(turn_the_widget_on_in_the_sheet(pid()));
  ASSERT_TRUE(eventually([&] { return shown_window(pid(), 250, 120).has_value(); }));
  const auto close = shown_at_rest(pid(), "push button", "Đóng");
  ASSERT_TRUE(close.has_value());
  click(*close);
  // What a screen reader reads: every object's name and text, in the popup and the widget.
  const std::string heard[] = {
      // the account lines: badges (shown in capitals) and e-mails, and the sub lines
      "claude an@example.com", "codex plus minh@example.com", "Nhóm An · theo Claude Code",
      // the update banner
      "Đã có bản mới 1.0.3", "Cập nhật & khởi động lại",
      // the gauges: numbers, labels, countdowns
      "37%", "Phiên 5 giờ", "26%", "Tuần",
      // the widget: the ring's number, the short name and the weekly line
      "\t37 %", "\tan \n", "Tuần 26%"};
  std::string all = "(nothing read)";
  EXPECT_TRUE(eventually([&] {
    all.clear();
    for (const auto& object : screen_reader::objects(pid())) {
      all += folded(object.name + "\t" + object.text + "\n");
    }
    for (const auto& words : heard) {
      if (all.find(folded(words)) == std::string::npos) {
        return false;
      }
    }
    return true;
  })) << all;
}

}  // namespace
}  // namespace velmora::testing

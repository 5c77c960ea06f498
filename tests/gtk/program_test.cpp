// The real program on a private desktop: its tray item under a stand-in panel, the popup, a
// second launch, the floating widget and the ways it ends.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/files.hpp"
#include "bundle/identity.hpp"
#include "desktop_actions_support.hpp"
#include "fake_watcher_support.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/gtk_framework.hpp"
#include "gtk_harness_support.hpp"
#include "program_support.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAccounts = R"([
  {"id": "2f6c1a4e-0000-4000-8000-000000000001", "email": "an@example.com",
   "org_name": "Nhóm An", "org_uuid": "0b7d7a70-0000-4000-8000-000000000002",
   "claude_code_source": null, "provider": "claude", "codex_source": null}
])";

void write_data(std::string_view settings) {
  write_text(program_data_dir() / "accounts.json", kAccounts);
  if (!settings.empty()) {
    write_text(program_data_dir() / "settings.json", settings);
  }
}

std::string string_property(FakeWatcher& watcher, const std::string& item,
                            const std::string& name) {
  auto value = watcher.item_property(item, name);
  if (!value) {
    return "<" + value.error().text + ">";
  }
  std::string text = g_variant_get_string(*value, nullptr);
  g_variant_unref(*value);
  return text;
}

// The title and description of the ToolTip property.
std::pair<std::string, std::string> tooltip(FakeWatcher& watcher, const std::string& item) {
  auto value = watcher.item_property(item, "ToolTip");
  if (!value) {
    return {"<" + value.error().text + ">", ""};
  }
  const gchar* title = nullptr;
  const gchar* description = nullptr;
  g_variant_get(*value, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, &description);
  std::pair<std::string, std::string> texts{title, description};
  g_variant_unref(*value);
  return texts;
}

// The ARGB32 bytes of the item's icon pixmap, which a panel shows where no theme has the icon's
// name; checks that there is one, 44 pixels square. Empty when there is none.
std::string icon_pixmap(FakeWatcher& watcher, const std::string& item) {
  auto property = watcher.item_property(item, "IconPixmap");
  if (!property) {
    ADD_FAILURE() << property.error().text;
    return "";
  }
  const gtk::GVariantPtr pixmaps(*property);
  EXPECT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  if (g_variant_n_children(pixmaps.get()) == 0) {
    return "";
  }
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
  const gtk::GVariantPtr held_bytes(bytes);
  EXPECT_EQ(width, 44);
  EXPECT_EQ(height, 44);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  return data == nullptr ? "" : std::string(data, size);
}

std::optional<XWindow> visible_window(pid_t pid, int width, int height) {
  for (const auto& window : x_windows("Velmora", pid)) {
    if (window.viewable && window.width == width && window.height == height) {
      return window;
    }
  }
  return std::nullopt;
}

bool popup_shown(pid_t pid) {
  return visible_window(pid, 370, 600).has_value();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk::open_display()); }

  static void expect_clean(const Program& program) {
    EXPECT_TRUE(alarming_lines(program.err()).empty()) << program.err();
  }
};

TEST_F(ProgramTest, TrayItemTogglesThePopupAndItsMenuQuits) {
  write_data("");
  FakeWatcher watcher;
  Program program({}, loopback_endpoints());
  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item.has_value()) << program.err();

  EXPECT_EQ(string_property(watcher, *item, "Title"), "Velmora");
  EXPECT_EQ(string_property(watcher, *item, "IconName"),
            std::string(kAppIdentifier) + "-tray-symbolic");
  EXPECT_EQ(string_property(watcher, *item, "XAyatanaLabel"), "");  // no usage yet: no title
  EXPECT_EQ(tooltip(watcher, *item).first, "Velmora");
  EXPECT_EQ(icon_pixmap(watcher, *item).size(), 44u * 44u * 4u);

  // A left click at the top of the screen opens the popup centred under the point.
  ASSERT_TRUE(watcher.call_item(*item, "Activate", g_variant_new("(ii)", 640, 30)));
  ASSERT_TRUE(eventually([&] { return popup_shown(program.pid()); })) << program.err();
  const XWindow popup = *visible_window(program.pid(), 370, 600);
  EXPECT_EQ(popup.x, 640 - 185);
  EXPECT_EQ(popup.y, 30);
  // The showing publishes: the tooltip names the application, the account has no usage yet.
  EXPECT_TRUE(eventually([&] { return tooltip(watcher, *item).first == "Velmora"; }));
  // The page drawn and its entrance ended; the account's spinner turns on.
  (void)screen_settles(std::chrono::seconds(5));
  save_screenshot("popup");

  ASSERT_TRUE(watcher.call_item(*item, "Activate", g_variant_new("(ii)", 640, 30)));
  EXPECT_TRUE(eventually([&] { return !popup_shown(program.pid()); }));

  // A second launch hands over to this one and ends at once; the popup toggles. The hide gave up
  // the focus, and a launch within 300 ms of the program hearing of that opens nothing: on a
  // busy machine it may hear late, so such a launch is made again.
  bool shown = false;
  for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
    Program second({}, loopback_endpoints());
    EXPECT_EQ(second.wait(), 0) << second.err();
    expect_clean(second);
    shown = eventually([&] { return popup_shown(program.pid()); }, 10s);
  }
  EXPECT_TRUE(shown);
  {
    Program second({}, loopback_endpoints());
    EXPECT_EQ(second.wait(), 0) << second.err();
    EXPECT_TRUE(eventually([&] { return !popup_shown(program.pid()); }));
  }

  // A panel that draws no menu of its own asks the item to show it at the click.
  ASSERT_TRUE(watcher.call_item(*item, "ContextMenu", g_variant_new("(ii)", 600, 20)));
  const auto menu_shown = [&] {
    for (const auto& window : x_windows(".*", program.pid())) {
      if (window.viewable && window.x == 600 && window.y == 20) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(eventually(menu_shown)) << program.err();
  key("Escape");
  EXPECT_TRUE(eventually([&] { return !menu_shown(); }));
  EXPECT_FALSE(popup_shown(program.pid()));  // a right click never toggles the popup

  const auto entries = watcher.menu_entries(*item);
  ASSERT_TRUE(entries.ok()) << entries.error().text;
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().second, "Thoát Velmora");
  ASSERT_TRUE(watcher.click_menu_entry(*item, entries->front().first));
  EXPECT_EQ(program.wait(), 0) << program.err();
  expect_clean(program);
}

// How far a colour stands out from a panel's, by the largest difference of a channel.
int contrast(const guchar* rgb, int panel) {
  return std::max({std::abs(rgb[0] - panel), std::abs(rgb[1] - panel), std::abs(rgb[2] - panel)});
}

// The pixels of an ARGB32 pixmap that stand out from a grey panel once drawn over it.
int pixels_standing_out(const std::string& argb, int panel) {
  int count = 0;
  for (std::size_t i = 0; i + 3 < argb.size(); i += 4) {
    const double alpha = static_cast<unsigned char>(argb[i]) / 255.0;
    guchar shown[3];
    for (int channel = 0; channel < 3; ++channel) {
      shown[channel] = static_cast<guchar>(
          static_cast<unsigned char>(argb[i + 1 + channel]) * alpha + panel * (1 - alpha) + 0.5);
    }
    count += contrast(shown, panel) >= 100 ? 1 : 0;
  }
  return count;
}

// The symbolic icon as a panel draws it: found by name in the item's theme folder alone, and
// recoloured to `colour`.
GdkPixbuf* panel_icon(const std::string& theme_path, const std::string& name, const char* colour,
                      bool* symbolic) {
  GtkIconTheme* theme = gtk_icon_theme_new();
  const gchar* path[] = {theme_path.c_str()};
  gtk_icon_theme_set_search_path(theme, path, 1);
  GtkIconInfo* info =
      gtk_icon_theme_lookup_icon(theme, name.c_str(), 22, GTK_ICON_LOOKUP_FORCE_SIZE);
  GdkPixbuf* pixbuf = nullptr;
  if (info != nullptr) {
    GdkRGBA fg{};
    gdk_rgba_parse(&fg, colour);
    gboolean was_symbolic = FALSE;
    pixbuf =
        gtk_icon_info_load_symbolic(info, &fg, nullptr, nullptr, nullptr, &was_symbolic, nullptr);
    *symbolic = was_symbolic != FALSE;
    g_object_unref(info);
  }
  g_object_unref(theme);
  return pixbuf;
}

const guchar* pixel_at(GdkPixbuf* pixbuf, int x, int y) {
  return gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
         x * gdk_pixbuf_get_n_channels(pixbuf);
}

TEST_F(ProgramTest, TheTrayIconShowsOnDarkAndLightPanels) {
  write_data("");
  FakeWatcher watcher;
  Program program({}, loopback_endpoints());
  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item.has_value()) << program.err();

  // The symbolic icon resolves from the folder the item names, wherever the program runs from.
  const std::string name = string_property(watcher, *item, "IconName");
  const std::string theme_path = string_property(watcher, *item, "IconThemePath");
  EXPECT_EQ(name, std::string(kAppIdentifier) + "-tray-symbolic");
  ASSERT_TRUE(std::filesystem::path(theme_path).is_absolute()) << theme_path;
  // The folder is the user's alone.
  struct stat folder {};
  ASSERT_EQ(lstat(std::filesystem::path(theme_path).parent_path().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_uid, geteuid());
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // A panel recolours it to its own text colour, light or dark: the ring then shows in that
  // colour and its inside stays clear.
  for (const char* colour : {"#ffffff", "#202020"}) {
    bool symbolic = false;
    GdkPixbuf* icon = panel_icon(theme_path, name, colour, &symbolic);
    ASSERT_NE(icon, nullptr) << name << " is not in " << theme_path;
    EXPECT_TRUE(symbolic);
    GdkRGBA expected{};
    gdk_rgba_parse(&expected, colour);
    const guchar* ring_top = pixel_at(icon, 11, 3);
    EXPECT_GE(ring_top[3], 200) << colour;
    EXPECT_LE(contrast(ring_top, static_cast<int>(expected.red * 255)), 40) << colour;
    EXPECT_LE(pixel_at(icon, 6, 11)[3], 40) << colour << ": the inside of the ring is filled";
    g_object_unref(icon);
  }

  // The pixmap, shown as it is where no theme has the name, stands out on a dark panel and on a
  // light one.
  const std::string argb = icon_pixmap(watcher, *item);
  ASSERT_EQ(argb.size(), 44u * 44u * 4u);
  for (const int panel : {0x20, 0x30, 0xD0, 0xF0}) {
    EXPECT_GE(pixels_standing_out(argb, panel), 150) << "on a panel of grey " << panel;
  }
  expect_clean(program);
}

// An account's e-mail as the provider gives it, and the tooltip line the panel gets: panels
// read the tooltip as markup, so the e-mail goes out escaped.
struct TooltipCase {
  std::string email;
  std::string line;
  std::string screenshot;
};

class TrayUsageTest : public ProgramTest, public ::testing::WithParamInterface<TooltipCase> {};

INSTANTIATE_TEST_SUITE_P(
    Emails, TrayUsageTest,
    ::testing::Values(TooltipCase{"an@example.com", "an@example.com: phiên 5 giờ 37%",
                                  "popup-with-usage"},
                      TooltipCase{"<b>an</b>&co@example.com",
                                  "&lt;b&gt;an&lt;/b&gt;&amp;co@example.com: phiên 5 giờ 37%",
                                  "popup-with-markup-email"}),
    [](const ::testing::TestParamInfo<TooltipCase>& info) {
      std::string name = info.param.screenshot;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST_P(TrayUsageTest, TheTrayShowsTheUsageAfterTheFirstRefresh) {
  const TooltipCase& c = GetParam();
  // A Claude Code sign-in on this machine, whose usage a loopback server answers.
  LoopbackServer provider;
  provider.answer("/api/oauth/usage", 200, provider_fixture("claude_usage_flat.json"));
  provider.answer("/api/v2/status.json", 200, provider_fixture("status_page.json"));
  const auto credentials = program_data_dir().parent_path() / "claude-credentials.json";
  write_text(credentials,
             R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-test","expiresAt":4102444800000}})");
  write_text(program_data_dir() / "accounts.json",
             R"([{"id": "2f6c1a4e-0000-4000-8000-000000000001", "email": ")" + c.email +
                 R"(", "org_name": "Nhóm An", "org_uuid": "0b7d7a70-0000-4000-8000-000000000002",
                 "claude_code_source": "file:)" +
                 credentials.string() + R"(", "provider": "claude", "codex_source": null}])");
  auto environment = loopback_endpoints();
  environment["VELMORA_CLAUDE_API_BASE"] = provider.url();
  environment["VELMORA_CLAUDE_STATUS_URL"] = provider.url("/api/v2/status.json");
  environment["VELMORA_CODEX_STATUS_URL"] = provider.url("/api/v2/status.json");

  FakeWatcher watcher;
  Program program({}, environment);
  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item.has_value()) << program.err();
  EXPECT_TRUE(eventually([&] { return string_property(watcher, *item, "XAyatanaLabel") == "37%"; }))
      << string_property(watcher, *item, "XAyatanaLabel") << program.err();
  EXPECT_EQ(string_property(watcher, *item, "XAyatanaLabelGuide"), "37%");
  EXPECT_EQ(tooltip(watcher, *item), std::make_pair(std::string("Velmora"), c.line));

  ASSERT_TRUE(watcher.call_item(*item, "Activate", g_variant_new("(ii)", 640, 30)));
  ASSERT_TRUE(eventually([&] { return popup_shown(program.pid()); }));
  (void)screen_settles();  // the rings swept, the numbers counted up
  save_screenshot(c.screenshot);
  expect_clean(program);
}

TEST_F(ProgramTest, FloatingWidgetOpensAtStartUp) {
  write_data(R"({"floating": true})");
  FakeWatcher watcher;
  Program program({}, loopback_endpoints());
  ASSERT_TRUE(watcher.wait_for_item().has_value()) << program.err();
  ASSERT_TRUE(eventually([&] { return visible_window(program.pid(), 250, 120).has_value(); }))
      << program.err();
  const XWindow widget = *visible_window(program.pid(), 250, 120);
  EXPECT_EQ(widget.x, 1280 - 266);
  EXPECT_EQ(widget.y, 48);
  EXPECT_NE(widget.net_wm_state.find("_NET_WM_STATE_ABOVE"), std::string::npos);
  (void)screen_settles();
  save_screenshot("floating-widget");
  EXPECT_FALSE(popup_shown(program.pid()));
  expect_clean(program);
}

TEST_F(ProgramTest, RunsWithoutAPanelAndRegistersWhenOneAppears) {
  write_data("");
  Program program({}, loopback_endpoints());
  ASSERT_TRUE(eventually([&] {
    return program.err().find("no tray on this desktop") != std::string::npos;
  })) << program.err();
  // Without a tray a second launch still opens the popup.
  {
    Program second({}, loopback_endpoints());
    EXPECT_EQ(second.wait(), 0);
  }
  EXPECT_TRUE(eventually([&] { return popup_shown(program.pid()); }));

  FakeWatcher watcher;
  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item.has_value());
  const auto entries = watcher.menu_entries(*item);
  ASSERT_TRUE(entries.ok() && entries->size() == 1u);
  ASSERT_TRUE(watcher.click_menu_entry(*item, entries->front().first));
  EXPECT_EQ(program.wait(), 0);
  // Said once only.
  const std::string err = program.err();
  EXPECT_EQ(err.find("no tray on this desktop"), err.rfind("no tray on this desktop"));
  expect_clean(program);
}

TEST_F(ProgramTest, WithoutADisplayTheStartFailsButTheSelfTestRuns) {
  auto environment = loopback_endpoints();
  environment["DISPLAY"] = std::nullopt;
  environment["WAYLAND_DISPLAY"] = std::nullopt;
  Program normal({}, environment);
  EXPECT_EQ(normal.wait(), 101);
  EXPECT_EQ(normal.err().rfind("không chạy được ứng dụng: ", 0), 0u) << normal.err();

  // The self-test shows nothing, so it runs on the in-memory desktop instead.
  Program selftest({"--selftest"}, environment);
  const auto status = selftest.wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 101);
  EXPECT_EQ(selftest.err().find("không chạy được ứng dụng"), std::string::npos) << selftest.err();
}

}  // namespace
}  // namespace velmora::testing

// The autostart entry as the desktop reads it.
#include "gtk/xdg_autostart.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "base/files.hpp"
#include "gtk_harness_support.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

class XdgAutostartTest : public ::testing::TestWithParam<std::string> {
 protected:
  TempDir config_;
  TempDir programs_;
  EnvGuard config_home_{"XDG_CONFIG_HOME", config_.path().string()};
};

// GLib's own reader of desktop entries finds the program again, whatever its path holds.
TEST_P(XdgAutostartTest, TheEntryStartsTheProgramItWasMadeFor) {
  // The program tells where it was started from.
  const auto program = programs_.path() / GetParam();
  const auto marker = programs_.path() / "started";
  write_text(program, "#!/bin/sh\nprintf %s \"$0\" > '" + marker.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  gtk::XdgAutostart autostart("app.velmora.Velmora", "Velmora", "app.velmora.Velmora", program);
  EXPECT_EQ(*autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  const auto path = config_.path() / "autostart/app.velmora.Velmora.desktop";
  ASSERT_EQ(*autostart.entry_path(), path);
  EXPECT_EQ(*autostart.is_enabled(), true);

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(g_app_info_get_name(G_APP_INFO(info))), "Velmora");
  EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr));
  g_object_unref(info);
  EXPECT_TRUE(eventually([&] { return read_file(marker) == program.string(); }))
      << read_file(marker).value_or("(not started)");

  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(*autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());  // nothing left to remove
}

INSTANTIATE_TEST_SUITE_P(Paths, XdgAutostartTest,
                         ::testing::Values("velmora", "Velmora App/velmora",
                                           "v\"e$l`m\\o;r a'/velmora"));

TEST(XdgAutostartHiddenTest, AnEntryThatSaysHiddenIsOff) {
  TempDir config;
  EnvGuard config_home("XDG_CONFIG_HOME", config.path().string());
  gtk::XdgAutostart autostart("app.velmora.Velmora", "Velmora", "app.velmora.Velmora",
                              "/usr/bin/velmora");
  write_text(config.path() / "autostart/app.velmora.Velmora.desktop",
             "[Desktop Entry]\nType=Application\nExec=velmora\nHidden=true\n");
  EXPECT_EQ(*autostart.is_enabled(), false);
  write_text(config.path() / "autostart/app.velmora.Velmora.desktop",
             "[Desktop Entry]\nType=Application\nExec=velmora\nHidden=false\n");
  EXPECT_EQ(*autostart.is_enabled(), true);
}

}  // namespace
}  // namespace velmora::testing

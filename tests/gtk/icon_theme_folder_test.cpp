// The icon folder the panel and the notification server read: written whole, private to the
// user, and never written through a link someone else put in its way.
#include "gtk/icon_theme_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/files.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Files at different depths, so the test covers nested folders as well as a file directly under
// hicolor.
const std::vector<gtk::ThemeFile> kFiles = {{"hicolor/symbolic/apps/a-symbolic.svg", "<svg/>"},
                                            {"hicolor/48x48/apps/a.png", "png bytes"},
                                            {"hicolor/index.theme", "[Icon Theme]\n"}};

// lstat reads a link itself rather than its target, and the mask keeps the permission and special
// bits.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  // EXPECT, not ASSERT, because ASSERT cannot be used in a function returning a value; on failure,
  // the zeroed stat gives mode 0.
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(IconThemeFolder, HoldsTheFilesInPrivateFolders) {
  TempDir base;
  const auto icons = gtk::write_icon_theme(base.path(), "app.example", kFiles);
  ASSERT_TRUE(icons.ok()) << icons.error().text;
  EXPECT_EQ(*icons, base.path() / "app.example" / "icons");
  for (const auto& file : kFiles) {
    EXPECT_EQ(read_file(*icons / file.path), std::string(file.bytes)) << file.path;
  }
  // Every level from the application folder down to the files must be 0700.
  for (const fs::path& folder : {base.path() / "app.example", *icons, *icons / "hicolor",
                                 *icons / "hicolor/symbolic", *icons / "hicolor/48x48/apps"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  // A later start replaces what changed and leaves no temporary file behind.
  std::vector<gtk::ThemeFile> changed = kFiles;
  changed[1].bytes = "other png bytes";
  ASSERT_TRUE(gtk::write_icon_theme(base.path(), "app.example", changed).ok());
  EXPECT_EQ(read_file(*icons / "hicolor/48x48/apps/a.png"), "other png bytes");
  // Exactly one entry left in the changed file's folder shows the rewrite left no temporary file
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(*icons / "hicolor/48x48/apps"),
                          fs::directory_iterator()),
            1);
}

TEST(IconThemeFolder, MakesAnOpenFolderPrivate) {
  TempDir base;
  fs::create_directories(base.path() / "app.example/icons");
  // A folder that already exists with mode 0777 is tightened rather than refused.
  fs::permissions(base.path() / "app.example", fs::perms(0777));
  ASSERT_TRUE(gtk::write_icon_theme(base.path(), "app.example", kFiles).ok());
  EXPECT_EQ(mode_of(base.path() / "app.example"), 0700u);
}

TEST(IconThemeFolder, NeverWritesThroughALinkInItsWay) {
  // A link where a folder goes: refused, and nothing lands where it points.
  for (const std::string folder : {"app.example", "app.example/icons/hicolor/48x48"}) {
    TempDir base;
    TempDir elsewhere;
    fs::create_directories((base.path() / folder).parent_path());
    fs::create_directory_symlink(elsewhere.path(), base.path() / folder);
    EXPECT_FALSE(gtk::write_icon_theme(base.path(), "app.example", kFiles).ok()) << folder;
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << folder;
  }
  // A link where a file goes: replaced by the file, and what it points to stays as it was.
  TempDir base;
  TempDir elsewhere;
  const fs::path victim = elsewhere.path() / "victim";
  write_text(victim, "keep me");
  fs::create_directories(base.path() / "app.example/icons/hicolor");
  // The link sits where index.theme goes and points at a file outside the base.
  fs::create_symlink(victim, base.path() / "app.example/icons/hicolor/index.theme");
  ASSERT_TRUE(gtk::write_icon_theme(base.path(), "app.example", kFiles).ok());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(base.path() / "app.example/icons/hicolor/index.theme"));
  EXPECT_EQ(read_file(base.path() / "app.example/icons/hicolor/index.theme"), "[Icon Theme]\n");
}

TEST(IconThemeFolder, RefusesPathsOutsideTheTheme) {
  TempDir base;
  // A parent escape, an absolute path, a "." segment and an empty path must all be refused.
  for (const std::string path : {"../outside.png", "/tmp/outside.png", "hicolor/./a.png", ""}) {
    EXPECT_FALSE(gtk::write_icon_theme(base.path(), "app.example", {{path, "x"}}).ok()) << path;
  }
  EXPECT_FALSE(fs::exists(base.path() / "app.example/outside.png"));
}

TEST(PrivateBaseFolder, IsTheRuntimeFolderOnlyWhenNobodyElseMayEnterIt) {
  TempDir runtime;
  TempDir cache;
  EnvGuard cache_home("XDG_CACHE_HOME", cache.path().string());
  EnvGuard runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  // The runtime folder is chosen only at mode 0700; at 0755, or when unset, XDG_CACHE_HOME is used
  // instead.
  fs::permissions(runtime.path(), fs::perms(0700));
  EXPECT_EQ(gtk::private_base_folder(), runtime.path());
  fs::permissions(runtime.path(), fs::perms(0755));
  EXPECT_EQ(gtk::private_base_folder(), cache.path());
  {
    // nullopt unsets the variable for this block only.
    EnvGuard unset("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(gtk::private_base_folder(), cache.path());
  }
}

}  // namespace
}  // namespace velmora::testing

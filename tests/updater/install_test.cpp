/*
 * Tests replace_executable by writing an old program with replace_file, replacing it, then
 * checking the contents, the permission bits and the folder's listing. names_in turns a folder
 * into the set of its entry names, so any temporary file left beside the target would show up as
 * an extra name.
 */
#include "updater/install.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/files.hpp"
#include "updater/release_support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(InstallTest, ReplacesTheFileKeepingItsPermissionsAndLeavesNothingBehind) {
  TempFolder folder;
  const auto app = folder.path() / "velmora";
  ASSERT_TRUE(replace_file(app, "old program"));
  fs::permissions(app, fs::perms(0750));

  ASSERT_TRUE(replace_executable(app, "new program"));
  EXPECT_EQ(read_file(app), "new program");
  EXPECT_EQ(fs::status(app).permissions(), fs::perms(0750));
  // The set holds the one name, so replacing the file left nothing else in the folder.
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"velmora"});
}

TEST(InstallTest, DropsSpecialModeBits) {
  TempFolder folder;
  const auto app = folder.path() / "velmora";
  ASSERT_TRUE(replace_file(app, "old program"));
  fs::permissions(app, fs::perms(04755));
  ASSERT_TRUE(replace_executable(app, "new program"));
  // 04755 carries the set-user-ID bit on top of 0755; after the replacement only the plain 0755
  // bits remain.
  EXPECT_EQ(fs::status(app).permissions(), fs::perms(0755));
}

TEST(InstallTest, KeepsARunningProgramsFileIntactForItsReaders) {
  // The rename swaps names only: whoever has the old file open keeps reading the old bytes.
  TempFolder folder;
  const auto app = folder.path() / "velmora";
  ASSERT_TRUE(replace_file(app, "old program"));
  std::ifstream running(app);
  ASSERT_TRUE(replace_executable(app, "new program"));
  std::string seen;
  std::getline(running, seen);
  EXPECT_EQ(seen, "old program");
}

TEST(InstallTest, FailsWithoutTouchingAnythingWhenThereIsNoRegularFile) {
  TempFolder folder;
  EXPECT_FALSE(replace_executable(folder.path() / "missing", "new program"));
  fs::create_directory(folder.path() / "folder");
  EXPECT_FALSE(replace_executable(folder.path() / "folder", "new program"));
  // A missing path and a directory both fail, and the listing still holds only the directory, so
  // neither attempt created a file.
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"folder"});
}

}  // namespace
}  // namespace velmora

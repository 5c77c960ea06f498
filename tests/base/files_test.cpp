#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::names_in;
using testing::permission_bits;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Sets the file-creation mask for one test.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(ReplaceFileTest, CreatesWithModeUnderTheMaskAndLeavesNoTemporaryFile) {
  TempDir dir;
  const UmaskGuard mask(022);
  const auto path = dir.path() / "accounts.json";
  ASSERT_TRUE(replace_file(path, "[]").ok());
  EXPECT_EQ(read_text(path), "[]");
  EXPECT_EQ(permission_bits(path), 0644U);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"accounts.json"});
}

TEST(ReplaceFileTest, ReplacesContentAndKeepsTheExistingPermissionBits) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  write_text(path, "old content that is longer");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(replace_file(path, "new").ok());
  EXPECT_EQ(read_text(path), "new");
  EXPECT_EQ(permission_bits(path), 0600U);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFileTest, FailsWithoutLeavingAnythingWhenTheFolderIsMissingOrAFile) {
  TempDir dir;
  write_text(dir.path() / "plain", "x");
  for (const auto& path : {dir.path() / "missing" / "a.json", dir.path() / "plain" / "a.json"}) {
    const Status written = replace_file(path, "{}");
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().text.find(path.parent_path().string()), std::string::npos);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain"});
}

TEST(ReplaceFileTest, FailsWhenTheTargetIsADirectoryAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "history.json");
  EXPECT_FALSE(replace_file(dir.path() / "history.json", "{}").ok());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"history.json"});
}

TEST(ReadFileTest, GivesTheBytesOrNoneForMissingFilesAndFolders) {
  TempDir dir;
  write_text(dir.path() / "f", std::string("a\0b\xFF", 4));
  EXPECT_EQ(read_file(dir.path() / "f"), std::string("a\0b\xFF", 4));
  EXPECT_EQ(read_file(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(read_file(dir.path()), std::nullopt);
}

TEST(KeepUnreadableTest, KeepsTheOldBytesAcrossTheReplacement) {
  TempDir dir;
  const auto path = dir.path() / "accounts.json";
  write_text(path, "not json");
  keep_unreadable(path);
  ASSERT_TRUE(replace_file(path, "[]").ok());

  const auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2U);
  EXPECT_EQ(names[0], "accounts.json");
  EXPECT_TRUE(names[1].starts_with("accounts.json.unreadable-")) << names[1];
  EXPECT_EQ(read_text(dir.path() / names[1]), "not json");
  EXPECT_EQ(read_text(path), "[]");
}

TEST(KeepUnreadableTest, DoesNothingForAMissingFile) {
  TempDir dir;
  keep_unreadable(dir.path() / "accounts.json");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace velmora

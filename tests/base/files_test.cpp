/*
 * Tests for the file helpers: replacing a file's content in place, creating a file only where
 * nothing exists, reading a regular file up to a size limit, keeping a copy of unreadable content,
 * and removing stale temporaries. Each test works inside its own TempDir. It then checks the
 * content, the permission bits and the full sorted list of names left in the folder. Checking that
 * list is how the tests show that no temporary file or stray copy remains.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fifo.hpp"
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
  // ::umask returns the mask it replaces. The destructor restores that mask, so later tests see
  // the process mask unchanged. Copying is deleted so that the restore runs exactly once.
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(ReplaceFileTest, CreatesWithModeUnderTheMaskAndLeavesNoTemporaryFile) {
  TempDir dir;
  // Under mask 022 the expected 0644 is 0666 with the group and other write bits cleared.
  const UmaskGuard mask(022);
  const auto path = dir.path() / "accounts.json";
  ASSERT_TRUE(replace_file(path, "[]").ok());
  EXPECT_EQ(read_text(path), "[]");
  EXPECT_EQ(permission_bits(path), 0644U);
  // Only the target name remains, so no temporary file from the write is left beside it.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"accounts.json"});
}

TEST(ReplaceFileTest, ReplacesContentAndKeepsTheExistingPermissionBits) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  // The old content is longer than "new", so any leftover tail of the old bytes would show up in
  // read_text.
  write_text(path, "old content that is longer");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(replace_file(path, "new").ok());
  EXPECT_EQ(read_text(path), "new");
  EXPECT_EQ(permission_bits(path), 0600U);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFileTest, TheReplacementIsAlwaysReadableAndWritableByItsOwner) {
  TempDir dir;
  const auto path = dir.path() / "accounts.json";
  // Traced through mode | 0600: 0000 gives 0600, 0044 gives 0644, 0200 gives 0600, 0400 gives
  // 0600. Owner read and write are added, and the other bits are kept.
  for (const mode_t mode : {0000, 0044, 0200, 0400}) {
    write_text(path, "x");
    ::chmod(path.c_str(), mode);
    ASSERT_TRUE(replace_file(path, "[]").ok());
    // The failing mode is printed in octal so it reads like the literal in the list.
    EXPECT_EQ(permission_bits(path), mode | 0600U) << std::oct << mode;
  }
}

TEST(ReplaceFileTest, WritesThroughASymlinkAndKeepsTheLink) {
  TempDir dir;
  const auto target = dir.path() / "dotfiles" / "settings.json";
  write_text(target, "old");
  ::chmod(target.c_str(), 0640);
  std::filesystem::create_directory(dir.path() / "data");
  const auto link = dir.path() / "data" / "settings.json";
  // A relative link target resolves against the link's own folder data/, so it reaches
  // dotfiles/settings.json.
  std::filesystem::create_symlink("../dotfiles/settings.json", link);
  const auto second = dir.path() / "data" / "second.json";
  std::filesystem::create_symlink(link, second);  // a chain of links ends at the same file

  // The empty "keep" file sorts before both settings names, which puts the kept copy at index 2.
  write_text(dir.path() / "dotfiles" / "keep", "");
  // Called on the far end of the chain. The expected copy then appears in dotfiles beside the real
  // file, not in data.
  keep_unreadable(second);
  ASSERT_TRUE(replace_file(second, "{}").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(second));
  EXPECT_EQ(read_text(target), "{}");
  // The bits of the real file survive the write, even though the call was given the path of a
  // link.
  EXPECT_EQ(permission_bits(target), 0640U);
  const auto kept = names_in(dir.path() / "dotfiles");
  ASSERT_EQ(kept.size(), 3U);
  EXPECT_TRUE(kept[2].starts_with("settings.json.unreadable-")) << kept[2];
  EXPECT_EQ(read_text(dir.path() / "dotfiles" / kept[2]), "old");
  // data holds only the two links, so neither a temporary file nor a copy was made next to them.
  EXPECT_EQ(names_in(dir.path() / "data"),
            (std::vector<std::string>{"second.json", "settings.json"}));
}

// Stale here means one hour old with the shape "<name>.tmp-" plus exactly 16 hex digits. The kept
// names include a fresh file of that shape, a suffix that is too short ("short"), a suffix of 17
// digits, an unreadable copy and an old plain file.
TEST(RemoveStaleTemporariesTest, RemovesOnlyOldTemporaryFilesOfReplacements) {
  TempDir dir;
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  const std::vector<std::string> stale = {"accounts.json.tmp-0123456789abcdef",
                                          "history.json.tmp-fedcba9876543210"};
  const std::vector<std::string> kept = {"accounts.json", "fresh.json.tmp-0123456789abcdef",
                                         "notes.tmp-short", "settings.json.unreadable-1700000000",
                                         "x.json.tmp-0123456789abcdef0"};
  for (const auto& name : stale) {
    write_text(dir.path() / name, "half");
    std::filesystem::last_write_time(dir.path() / name, old_time);
  }
  for (const auto& name : kept) {
    write_text(dir.path() / name, "keep");
    if (!name.starts_with("fresh")) {
      std::filesystem::last_write_time(dir.path() / name, old_time);
    }
  }
  remove_stale_temporaries(dir.path());
  // kept is already in sorted order, so it compares directly with names_in.
  EXPECT_EQ(names_in(dir.path()), kept);
}

TEST(ReplaceFileTest, FailsWithoutLeavingAnythingWhenTheFolderIsMissingOrAFile) {
  TempDir dir;
  write_text(dir.path() / "plain", "x");
  // One parent does not exist, and the other is a regular file rather than a folder.
  for (const auto& path : {dir.path() / "missing" / "a.json", dir.path() / "plain" / "a.json"}) {
    const Status written = replace_file(path, "{}");
    ASSERT_FALSE(written.ok());
    // The error text must name the parent folder that could not be used.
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
  // The length-taking constructor keeps the NUL byte. A plain C-string constructor would stop at
  // it.
  write_text(dir.path() / "f", std::string("a\0b\xFF", 4));
  EXPECT_EQ(read_file(dir.path() / "f"), std::string("a\0b\xFF", 4));
  EXPECT_EQ(read_file(dir.path() / "missing"), std::nullopt);
  // A folder reads as none, just as a missing path does.
  EXPECT_EQ(read_file(dir.path()), std::nullopt);
}

TEST(ReadFileTest, OnlyARegularFileIsReadAndAFifoNeverWaitsForAWriter) {
  TempDir dir;
  const auto fifo = dir.path() / "accounts.json";
  testing::make_fifo(fifo);
  write_text(dir.path() / "dotfiles" / "settings.json", "{}");
  std::filesystem::create_symlink("dotfiles/settings.json", dir.path() / "settings.json");
  // history.json links to the FIFO, so following links must still refuse a target that is not a
  // regular file.
  std::filesystem::create_symlink("accounts.json", dir.path() / "history.json");

  // read_file must give none for a FIFO rather than block while it waits for a writer.
  EXPECT_EQ(testing::without_waiting_on(fifo, [&] { return read_file(fifo); }), std::nullopt);
  EXPECT_EQ(
      testing::without_waiting_on(fifo, [&] { return read_file(dir.path() / "history.json"); }),
      std::nullopt);
  EXPECT_EQ(read_file(dir.path() / "settings.json"), "{}");  // a link to a file is followed
  // /dev/null is a device, not a regular file, so it gives none even though reading it would
  // succeed.
  EXPECT_EQ(read_file("/dev/null"), std::nullopt);
  EXPECT_TRUE(read_file("/proc/self/cmdline").has_value());  // a size of 0, and bytes all the same
}

TEST(ReadFileTest, AFileOverTheLimitIsUnreadable) {
  TempDir dir;
  const auto path = dir.path() / "accounts.json";
  write_text(path, "");
  std::filesystem::resize_file(path, kMaxFileBytes + 1);  // sparse: nothing is written
  // With the default limit, a size one byte over kMaxFileBytes is refused.
  EXPECT_EQ(read_file(path), std::nullopt);
  // A limit passed in replaces the default, so the same file now reads in full.
  EXPECT_EQ(read_file(path, kMaxFileBytes + 1)->size(), kMaxFileBytes + 1);
  write_text(path, "12345");
  // The limit is inclusive: 5 bytes fail under a limit of 4 and pass under a limit of 5.
  EXPECT_EQ(read_file(path, 4), std::nullopt);
  EXPECT_EQ(read_file(path, 5), "12345");
}

TEST(CreateFileTest, CreatesWithModeUnderTheMaskAndLeavesNoTemporaryFile) {
  TempDir dir;
  // Under mask 027 the expected 0640 is 0666 with group write and all bits for others cleared.
  const UmaskGuard mask(027);
  const auto path = dir.path() / "accounts.json";
  ASSERT_TRUE(create_file(path, "[]").ok());
  EXPECT_EQ(read_text(path), "[]");
  EXPECT_EQ(permission_bits(path), 0640U);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"accounts.json"});
}

// Each existing kind is refused: a regular file, a link to nothing, and a FIFO.
TEST(CreateFileTest, NeverReplacesWhatIsThereNotEvenADanglingLink) {
  TempDir dir;
  write_text(dir.path() / "settings.json", "mine");
  std::filesystem::create_symlink("nowhere.json", dir.path() / "history.json");
  testing::make_fifo(dir.path() / "accounts.json");
  for (const char* name : {"settings.json", "history.json", "accounts.json"}) {
    EXPECT_FALSE(create_file(dir.path() / name, "copied").ok()) << name;
  }
  EXPECT_EQ(read_text(dir.path() / "settings.json"), "mine");
  // The dangling link was not followed, so nothing was created at its target.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere.json"));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"accounts.json", "history.json", "settings.json"}));
}

TEST(KeepUnreadableTest, KeepsTheOldBytesAcrossTheReplacement) {
  TempDir dir;
  const auto path = dir.path() / "accounts.json";
  write_text(path, "not json");
  // keep_unreadable runs before the replacement, so the copy holds the old bytes "not json".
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
  // With no file there, no copy is made and the folder stays empty.
  keep_unreadable(dir.path() / "accounts.json");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace velmora

#include "store/data_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/home.hpp"
#include "bundle/identity.hpp"
#include "support/test_home.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::names_in;
using testing::read_text;
using testing::TempDir;
using testing::TestHome;
using testing::write_text;

TEST(DataDirTest, IsTheIdentifierUnderApplicationSupportAndIsCreated) {
  TestHome home;
  EXPECT_EQ(data_dir(), home.home() / "Library/Application Support/app.velmora.Velmora");
  EXPECT_TRUE(fs::is_directory(home.data()));
  EXPECT_EQ(accounts_path(), home.data() / "accounts.json");
  EXPECT_EQ(settings_path(), home.data() / "settings.json");
  EXPECT_EQ(history_path(), home.data() / "history.json");
}

TEST(DataDirTest, OpeningItRemovesTemporaryFilesACrashLeft) {
  TestHome home;
  write_text(home.data() / "accounts.json", "[]");
  write_text(home.data() / "accounts.json.tmp-0123456789abcdef", "[{\"id\":");
  fs::last_write_time(home.data() / "accounts.json.tmp-0123456789abcdef",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  (void)data_dir();
  EXPECT_EQ(names_in(home.data()), std::vector<std::string>{"accounts.json"});
}

TEST(DataDirTest, CreatesAMissingHomeFolderWithItsParents) {
  TempDir root;
  const EnvGuard home("HOME", (root.path() / "not/yet").string());
  EXPECT_TRUE(fs::is_directory(data_dir()));
}

TEST(DataDirTest, StillGivesThePathWhenItCannotBeCreated) {
  TestHome home;
  write_text(home.base(), "a file where the folder should be");
  EXPECT_EQ(data_dir(), home.data());
  EXPECT_FALSE(fs::exists(home.data()));
}

TEST(DataDirTest, EmptyOrUnsetHomeFallsBackToTheUserDatabase) {
  passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  for (const auto& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    const EnvGuard home("HOME", value);
    EXPECT_EQ(home_dir(), fs::path(entry->pw_dir));
  }
}

TEST(DataDirTest, WithoutAHomeTheBaseIsTheTemporaryDirectoryAlone) {
  {
    const EnvGuard tmp("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(data_base_folder(std::nullopt), fs::path("/var/tmp/x"));
  }
  for (const auto& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    const EnvGuard tmp("TMPDIR", value);
    EXPECT_EQ(data_base_folder(std::nullopt), fs::path("/tmp"));
  }
  EXPECT_EQ(data_base_folder(fs::path("/home/u")), fs::path("/home/u/Library/Application Support"));
}

class LegacyMigrationTest : public ::testing::Test {
 protected:
  void put_legacy(const std::string& name, const std::string& text) {
    write_text(home_.legacy() / name, text);
  }
  void put_data(const std::string& name, const std::string& text) {
    write_text(home_.data() / name, text);
  }
  std::string data(const std::string& name) const { return read_text(home_.data() / name); }

  // Everything in the legacy folder, name and content.
  std::vector<std::pair<std::string, std::string>> legacy_content() const {
    std::vector<std::pair<std::string, std::string>> content;
    for (const auto& name : names_in(home_.legacy())) {
      content.emplace_back(name, read_text(home_.legacy() / name));
    }
    return content;
  }

  TestHome home_;
};

TEST_F(LegacyMigrationTest, FirstLaunchCopiesAllThreeFilesAndLeavesTheLegacyFolderAlone) {
  put_legacy("accounts.json", "[legacy accounts]");
  put_legacy("settings.json", "{legacy settings}");
  put_legacy("history.json", "{legacy history}");
  put_legacy("other.txt", "not copied");
  const auto before = legacy_content();

  EXPECT_EQ(accounts_path(), home_.data() / "accounts.json");
  EXPECT_EQ(data("accounts.json"), "[legacy accounts]");
  EXPECT_EQ(data("settings.json"), "{legacy settings}");
  EXPECT_EQ(data("history.json"), "{legacy history}");
  EXPECT_EQ(names_in(home_.data()),
            (std::vector<std::string>{"accounts.json", "history.json", "settings.json"}));
  EXPECT_EQ(legacy_content(), before);
}

TEST_F(LegacyMigrationTest, AMissingLegacyFileIsSkipped) {
  put_legacy("accounts.json", "[a]");
  put_legacy("settings.json", "{s}");
  static_cast<void>(data_dir());
  EXPECT_EQ(names_in(home_.data()), (std::vector<std::string>{"accounts.json", "settings.json"}));
}

TEST_F(LegacyMigrationTest, NothingIsCopiedOnceTheDataDirectoryHasAccounts) {
  put_data("accounts.json", "[mine]");
  put_legacy("accounts.json", "[newer legacy]");
  put_legacy("settings.json", "{newer legacy}");
  static_cast<void>(data_dir());
  EXPECT_EQ(data("accounts.json"), "[mine]");
  EXPECT_EQ(names_in(home_.data()), std::vector<std::string>{"accounts.json"});
}

TEST_F(LegacyMigrationTest, ALegacyPathThatIsAPlainFileIsNoFolder) {
  write_text(home_.legacy(), "plain file");
  static_cast<void>(data_dir());
  EXPECT_TRUE(names_in(home_.data()).empty());
}

TEST_F(LegacyMigrationTest, ALinkToALegacyFolderCounts) {
  TempDir elsewhere;
  write_text(elsewhere.path() / "accounts.json", "[a]");
  fs::create_directories(home_.base());
  fs::create_directory_symlink(elsewhere.path(), home_.legacy());
  static_cast<void>(data_dir());
  EXPECT_EQ(data("accounts.json"), "[a]");
}

TEST_F(LegacyMigrationTest, ALegacyEntryThatIsAFolderIsNotCopied) {
  fs::create_directories(home_.legacy() / "accounts.json");
  put_legacy("settings.json", "{s}");
  static_cast<void>(data_dir());
  EXPECT_FALSE(fs::exists(home_.data() / "accounts.json"));
  EXPECT_EQ(data("settings.json"), "{s}");
}

// Without a legacy accounts.json the check stays true at every lookup; files the application
// wrote in the meantime must survive the later lookups.
TEST_F(LegacyMigrationTest, LaterLookupsNeverReplaceFilesTheApplicationWrote) {
  put_legacy("settings.json", "{legacy settings}");
  put_legacy("history.json", "{legacy history}");
  static_cast<void>(data_dir());
  EXPECT_EQ(data("settings.json"), "{legacy settings}");
  EXPECT_EQ(data("history.json"), "{legacy history}");

  put_data("settings.json", "{changed by the user}");
  put_data("history.json", "{recorded since}");
  static_cast<void>(settings_path());
  static_cast<void>(history_path());
  EXPECT_EQ(data("settings.json"), "{changed by the user}");
  EXPECT_EQ(data("history.json"), "{recorded since}");
}

TEST_F(LegacyMigrationTest, ALaterLookupStillCopiesWhatIsMissing) {
  put_legacy("settings.json", "{legacy settings}");
  static_cast<void>(data_dir());
  put_legacy("history.json", "{legacy history}");
  static_cast<void>(data_dir());
  EXPECT_EQ(data("history.json"), "{legacy history}");
}

// The copy that brings the legacy accounts.json is the one migration that can ever happen, so
// it carries the legacy settings and history over, as a first migration does.
TEST_F(LegacyMigrationTest, TheCopyThatBringsAccountsReplacesTheOtherTwo) {
  put_data("settings.json", "{written before the legacy folder came}");
  put_legacy("accounts.json", "[a]");
  put_legacy("settings.json", "{legacy settings}");
  put_legacy("history.json", "{legacy history}");
  static_cast<void>(data_dir());
  EXPECT_EQ(data("accounts.json"), "[a]");
  EXPECT_EQ(data("settings.json"), "{legacy settings}");
  EXPECT_EQ(data("history.json"), "{legacy history}");
}

TEST_F(LegacyMigrationTest, ALinkIntoTheLegacyFolderIsNeverWrittenThrough) {
  put_legacy("accounts.json", "[a]");
  put_legacy("settings.json", "{s}");
  fs::create_directories(home_.data());
  fs::create_symlink(home_.legacy() / "settings.json", home_.data() / "settings.json");
  const auto before = fs::hard_link_count(home_.legacy() / "settings.json");
  struct stat original {};
  ASSERT_EQ(::stat((home_.legacy() / "settings.json").c_str(), &original), 0);

  static_cast<void>(data_dir());
  EXPECT_EQ(data("accounts.json"), "[a]");
  EXPECT_EQ(data("settings.json"), "{s}");
  struct stat after {};
  ASSERT_EQ(::stat((home_.legacy() / "settings.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, original.st_ino) << "the legacy file was replaced";
  EXPECT_EQ(fs::hard_link_count(home_.legacy() / "settings.json"), before);
  EXPECT_EQ(names_in(home_.legacy()), (std::vector<std::string>{"accounts.json", "settings.json"}));
}

// Whatever the data folder's links point at, the copy writes nothing into the legacy folder: a
// link there gives way to a file of its own. A link to anywhere else is written through, as every
// other save does.
TEST(LegacyMigrationLinksTest, TheCopyNeverWritesIntoTheLegacyFolder) {
  enum class Lands { InTheDataFolder, AtTheLinkTarget, Nowhere };
  const struct {
    const char* data_file;
    const char* target;  // relative to the home; "legacy/" and "elsewhere/" name those folders
    Lands lands;
  } cases[] = {
      {"settings.json", "legacy/settings.json", Lands::InTheDataFolder},
      {"settings.json", "legacy/accounts.json", Lands::InTheDataFolder},
      {"settings.json", "legacy/new.json", Lands::InTheDataFolder},
      {"history.json", "legacy/settings.json", Lands::InTheDataFolder},
      {"history.json", "legacy/new.json", Lands::InTheDataFolder},
      {"history.json", "legacy/sub/history.json", Lands::InTheDataFolder},
      {"settings.json", "alias/accounts.json", Lands::InTheDataFolder},  // alias → legacy
      {"accounts.json", "legacy/new.json", Lands::Nowhere},
      {"settings.json", "elsewhere/settings.json", Lands::AtTheLinkTarget},
      {"history.json", "elsewhere/new.json", Lands::AtTheLinkTarget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.data_file) + " -> " + c.target);
    TestHome home;
    const fs::path elsewhere = home.home() / "elsewhere";
    const std::map<std::string, std::string> legacy_files{{"accounts.json", "[legacy accounts]"},
                                                          {"settings.json", "{legacy settings}"},
                                                          {"history.json", "{legacy history}"},
                                                          {"sub/history.json", "{sub history}"}};
    for (const auto& [name, text] : legacy_files) {
      write_text(home.legacy() / name, text);
    }
    write_text(elsewhere / "settings.json", "{elsewhere}");
    fs::create_directory_symlink(home.legacy(), home.base() / "alias");
    std::string target = c.target;
    for (const auto& [prefix, folder] :
         {std::pair{"legacy/", home.legacy()}, std::pair{"alias/", home.base() / "alias"},
          std::pair{"elsewhere/", elsewhere}}) {
      if (target.starts_with(prefix)) {
        target = (folder / target.substr(std::string(prefix).size())).string();
      }
    }
    fs::create_directories(home.data());
    const fs::path link = home.data() / c.data_file;
    fs::create_symlink(target, link);

    static_cast<void>(data_dir());

    std::map<std::string, std::string> legacy_after;
    for (const auto& entry : fs::recursive_directory_iterator(home.legacy())) {
      if (entry.is_regular_file()) {
        legacy_after.emplace(fs::relative(entry.path(), home.legacy()).string(),
                             read_text(entry.path()));
      }
    }
    EXPECT_EQ(legacy_after, legacy_files) << "the legacy folder changed";
    const std::string copied = read_text(home.legacy() / c.data_file);
    switch (c.lands) {
      case Lands::InTheDataFolder:
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(read_text(link), copied);
        break;
      case Lands::AtTheLinkTarget:
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(read_text(target), copied);
        break;
      case Lands::Nowhere:
        EXPECT_TRUE(fs::is_symlink(link));
        break;
    }
  }
}

// A lookup in a child process of its own, which can be killed (SIGKILL) at any moment.
class LookupProcess {
 public:
  // Returns once the child is about to look up.
  LookupProcess() {
    int ready[2];
    if (::pipe(ready) != 0 || (pid_ = ::fork()) < 0) {
      ADD_FAILURE() << "cannot start a child process";
      return;
    }
    if (pid_ == 0) {
      ::close(ready[0]);
      const char go = 1;
      (void)!::write(ready[1], &go, 1);
      static_cast<void>(data_dir());
      ::_exit(0);
    }
    ::close(ready[1]);
    char go = 0;
    (void)!::read(ready[0], &go, 1);
    ::close(ready[0]);
  }
  LookupProcess(const LookupProcess&) = delete;
  LookupProcess& operator=(const LookupProcess&) = delete;
  ~LookupProcess() { wait(); }

  // Kills the child `delay` after its lookup began (or after it ended).
  void kill_after(std::chrono::nanoseconds delay) {
    // A spin rather than a sleep: the kills must fall inside a copy of a few milliseconds.
    for (const auto until = std::chrono::steady_clock::now() + delay;
         std::chrono::steady_clock::now() < until;) {
    }
    ::kill(pid_, SIGKILL);
    wait();
  }

  void wait() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

// The copy is keyed on accounts.json: a copy cut short must leave either no accounts.json, so the
// next lookup copies again, or all three files whole.
TEST_F(LegacyMigrationTest, AKilledCopyIsEitherAbsentOrWholeAndTheNextLookupFinishesIt) {
  put_legacy("accounts.json", "[legacy accounts]");
  put_legacy("settings.json", "{legacy settings}");
  put_legacy("history.json", "{legacy history}");
  const auto complete = [this] {
    return data("accounts.json") == "[legacy accounts]" &&
           data("settings.json") == "{legacy settings}" &&
           data("history.json") == "{legacy history}";
  };

  // How long one whole copy takes here; the kills fall all over it, and a little after.
  const auto began = std::chrono::steady_clock::now();
  LookupProcess().wait();
  const auto whole = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(complete());

  constexpr int kRuns = 150;
  int incomplete = 0;
  int interrupted = 0;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove_all(home_.data());
    LookupProcess().kill_after(whole * (run % 50) / 40);
    if (!fs::exists(home_.data() / "accounts.json")) {
      ++interrupted;
    } else if (!complete()) {
      ++incomplete;
    }
    static_cast<void>(data_dir());
    EXPECT_TRUE(complete()) << "run " << run;
  }
  EXPECT_EQ(incomplete, 0) << "of " << kRuns << " killed copies";
  RecordProperty("interrupted_before_accounts", interrupted);
  RecordProperty("incomplete", incomplete);
}

}  // namespace
}  // namespace velmora

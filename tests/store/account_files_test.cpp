#include "store/account_files.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "store/data_dir.hpp"
#include "support/fifo.hpp"
#include "support/test_home.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_text;
using testing::TestHome;
using testing::write_text;

Account claude_account() {
  return Account{"u1",        "a@b.c",      "Nh\xC3\xB3m \"Tu\xE1\xBA\xA7n\"",
                 "o1",        std::nullopt, Provider::Claude,
                 std::nullopt};
}

Account codex_account() {
  return Account{"codex:acc",
                 "c@d.e",
                 "ChatGPT Plus",
                 "acc",
                 std::nullopt,
                 Provider::Codex,
                 "file:/home/u/.codex/auth.json"};
}

constexpr const char* kTwoAccounts =
    "[\n"
    "  {\n"
    "    \"id\": \"u1\",\n"
    "    \"email\": \"a@b.c\",\n"
    "    \"org_name\": \"Nh\xC3\xB3m \\\"Tu\xE1\xBA\xA7n\\\"\",\n"
    "    \"org_uuid\": \"o1\",\n"
    "    \"claude_code_source\": null,\n"
    "    \"provider\": \"claude\",\n"
    "    \"codex_source\": null\n"
    "  },\n"
    "  {\n"
    "    \"id\": \"codex:acc\",\n"
    "    \"email\": \"c@d.e\",\n"
    "    \"org_name\": \"ChatGPT Plus\",\n"
    "    \"org_uuid\": \"acc\",\n"
    "    \"claude_code_source\": null,\n"
    "    \"provider\": \"codex\",\n"
    "    \"codex_source\": \"file:/home/u/.codex/auth.json\"\n"
    "  }\n"
    "]";

constexpr const char* kDefaultSettings =
    "{\n"
    "  \"menubar\": \"full\",\n"
    "  \"alerts\": true,\n"
    "  \"json_export\": false,\n"
    "  \"refresh_secs\": 300,\n"
    "  \"show_remaining\": false,\n"
    "  \"shortcut\": true,\n"
    "  \"floating\": false\n"
    "}";

class AccountFilesTest : public ::testing::Test {
 protected:
  fs::path accounts_file() const { return home_.data() / "accounts.json"; }
  fs::path settings_file() const { return home_.data() / "settings.json"; }

  TestHome home_;
};

TEST_F(AccountFilesTest, SavesTheListInThePrettyLayoutAndReadsItBack) {
  save_accounts({claude_account(), codex_account()});
  EXPECT_EQ(read_text(accounts_file()), kTwoAccounts);
  const auto loaded = load_accounts();
  EXPECT_FALSE(loaded.unreadable);
  EXPECT_EQ(loaded.value, (std::vector<Account>{claude_account(), codex_account()}));
}

TEST_F(AccountFilesTest, AnEmptyListIsTwoCharacters) {
  save_accounts({});
  EXPECT_EQ(read_text(accounts_file()), "[]");
  const auto loaded = load_accounts();
  EXPECT_TRUE(loaded.value.empty());
  EXPECT_FALSE(loaded.unreadable);
}

TEST_F(AccountFilesTest, AMissingFileIsAnEmptyListAndNotUnreadable) {
  const auto loaded = load_accounts();
  EXPECT_TRUE(loaded.value.empty());
  EXPECT_FALSE(loaded.unreadable);
  EXPECT_TRUE(fs::is_directory(home_.data()));
  EXPECT_TRUE(names_in(home_.data()).empty());
}

TEST_F(AccountFilesTest, UpsertReplacesInPlaceOrAppendsAndSaves) {
  std::vector<Account> accounts{claude_account(), codex_account()};
  Account changed = claude_account();
  changed.email = "new@b.c";
  upsert_account(accounts, changed);
  EXPECT_EQ(accounts, (std::vector<Account>{changed, codex_account()}));

  Account added = claude_account();
  added.id = "U1";  // ids compare with case
  upsert_account(accounts, added);
  EXPECT_EQ(accounts, (std::vector<Account>{changed, codex_account(), added}));
  EXPECT_EQ(load_accounts().value, accounts);
}

TEST_F(AccountFilesTest, ExtraKeysAreDroppedAndMissingOptionalKeysWrittenAtTheNextSave) {
  write_text(accounts_file(),
             R"([{"org_uuid":"o1","id":"u1","email":"a@b.c","org_name":"O","x":[1]}])");
  const auto loaded = load_accounts();
  ASSERT_EQ(loaded.value.size(), 1U);
  EXPECT_FALSE(loaded.unreadable);
  save_accounts(loaded.value);
  EXPECT_EQ(read_text(accounts_file()),
            "[\n  {\n    \"id\": \"u1\",\n    \"email\": \"a@b.c\",\n    \"org_name\": \"O\",\n"
            "    \"org_uuid\": \"o1\",\n    \"claude_code_source\": null,\n"
            "    \"provider\": \"claude\",\n    \"codex_source\": null\n  }\n]");
  EXPECT_EQ(names_in(home_.data()), std::vector<std::string>{"accounts.json"});
}

TEST_F(AccountFilesTest, SavesTheSettingsWithAllSevenKeysInOrder) {
  save_settings(Settings{});
  EXPECT_EQ(read_text(settings_file()), kDefaultSettings);
  Settings changed{MenubarMode::Compact, false, true, 45, true, false, true};
  save_settings(changed);
  EXPECT_EQ(load_settings().value, changed);
}

TEST_F(AccountFilesTest, SettingsFileWithOnlySomeKeysTakesEachDefaultOnItsOwn) {
  write_text(settings_file(), "  {\"alerts\": false}\n");
  const auto loaded = load_settings();
  Settings expected;
  expected.alerts = false;
  EXPECT_EQ(loaded.value, expected);
  EXPECT_FALSE(loaded.unreadable);
}

TEST_F(AccountFilesTest, AMissingDataDirectoryIsCreatedByTheWrite) {
  fs::remove_all(home_.home());
  save_settings(Settings{});
  EXPECT_EQ(read_text(settings_file()), kDefaultSettings);
}

TEST_F(AccountFilesTest, AWriteThatCannotHappenIsIgnored) {
  write_text(home_.data(), "a file where the data directory should be");
  save_accounts({claude_account()});
  save_settings(Settings{});
  EXPECT_TRUE(load_accounts().value.empty());
  EXPECT_EQ(load_settings().value, Settings{});
  EXPECT_EQ(read_text(home_.data()), "a file where the data directory should be");
}

TEST_F(AccountFilesTest, ASymlinkedFileIsReplacedAtItsTarget) {
  const fs::path target = home_.home() / "dotfiles" / "accounts.json";
  write_text(target, "[]");
  fs::create_directories(home_.data());
  fs::create_symlink(target, accounts_file());
  save_accounts({claude_account()});
  EXPECT_TRUE(fs::is_symlink(accounts_file()));
  EXPECT_EQ(load_accounts().value, std::vector<Account>{claude_account()});
  EXPECT_EQ(read_text(target), accounts_text({claude_account()}));
}

TEST_F(AccountFilesTest, AHugeValidFileIsRead) {
  Account big = claude_account();
  big.org_name = std::string(10 << 20, 'x');
  save_accounts({big});
  EXPECT_EQ(load_accounts().value, std::vector<Account>{big});
}

struct BadFile {
  std::string name;
  std::string content;

  // Names the case in test output instead of dumping its bytes.
  friend void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }
};

std::string valid_record(const std::string& id) {
  return R"({"id":")" + id + R"(","email":"e","org_name":"n","org_uuid":"o"})";
}

const BadFile kBadAccounts[] = {
    {"empty", ""},
    {"truncated", std::string(kTwoAccounts).substr(0, 120)},
    {"not_utf8", "[{\"id\":\"u\xFF\",\"email\":\"e\",\"org_name\":\"n\",\"org_uuid\":\"o\"}]"},
    {"not_json", "accounts: none"},
    {"object_not_array", valid_record("u1")},
    {"field_of_wrong_type", R"([{"id":1,"email":"e","org_name":"n","org_uuid":"o"}])"},
    {"provider_in_capitals", R"([{"id":"u","email":"e","org_name":"n","org_uuid":"o",)"
                             R"("provider":"Codex"}])"},
    {"duplicate_key", R"([{"id":"u","id":"v","email":"e","org_name":"n","org_uuid":"o"}])"},
    {"last_record_without_id", "[" + valid_record("a") + "," + valid_record("b") + "," +
                                   valid_record("c") +
                                   R"(,{"email":"e","org_name":"n",)"
                                   R"("org_uuid":"o"}])"},
    {"text_after_value", "[] x"},
    {"byte_order_mark", "\xEF\xBB\xBF[]"},
    {"huge_nesting", std::string(10 << 20, '[')},
    {"valid_but_over_16_mib", R"([{"id":"u","email":"e","org_uuid":"o","org_name":")" +
                                  std::string(16 << 20, 'x') + R"("}])"},
};

const BadFile kBadSettings[] = {
    {"empty", ""},
    {"truncated", std::string(kDefaultSettings).substr(0, 40)},
    {"not_utf8", "{\"menubar\":\"full\xFF\"}"},
    {"not_json", "menubar=full"},
    {"array_not_object", "[]"},
    {"unknown_menubar", R"({"menubar":"mini","alerts":false})"},
    {"negative_refresh", R"({"refresh_secs":-5})"},
    {"fractional_refresh", R"({"refresh_secs":300.0})"},
    {"duplicate_key", R"({"alerts":false,"alerts":false})"},
    {"text_after_value", R"({"alerts":false} })"},
    {"huge_nesting", std::string(10 << 20, '{')},
};

class BadAccountsFileTest : public AccountFilesTest,
                            public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadAccountsFileTest, ReadsAsAnEmptyListAndIsKeptAsideAtTheNextSave) {
  write_text(accounts_file(), GetParam().content);
  const auto loaded = load_accounts();
  EXPECT_TRUE(loaded.value.empty());
  EXPECT_TRUE(loaded.unreadable);
  EXPECT_EQ(read_text(accounts_file()), GetParam().content);  // untouched by the read

  save_accounts({claude_account()});
  EXPECT_EQ(load_accounts().value, std::vector<Account>{claude_account()});
  const auto names = names_in(home_.data());
  ASSERT_EQ(names.size(), 2U);
  EXPECT_TRUE(names[1].starts_with("accounts.json.unreadable-")) << names[1];
  EXPECT_TRUE(read_text(home_.data() / names[1]) == GetParam().content);

  // Only the file that failed to read is kept; the next save just replaces.
  save_accounts({});
  EXPECT_EQ(names_in(home_.data()).size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadAccountsFileTest, ::testing::ValuesIn(kBadAccounts),
                         [](const auto& info) { return info.param.name; });

class BadSettingsFileTest : public AccountFilesTest,
                            public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadSettingsFileTest, ReadsAsTheDefaultsAndIsKeptAsideAtTheNextSave) {
  write_text(settings_file(), GetParam().content);
  const auto loaded = load_settings();
  EXPECT_EQ(loaded.value, Settings{});
  EXPECT_TRUE(loaded.unreadable);

  save_settings(Settings{});
  EXPECT_EQ(read_text(settings_file()), kDefaultSettings);
  const auto names = names_in(home_.data());
  ASSERT_EQ(names.size(), 2U);
  EXPECT_TRUE(names[1].starts_with("settings.json.unreadable-")) << names[1];
  EXPECT_TRUE(read_text(home_.data() / names[1]) == GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSettingsFileTest, ::testing::ValuesIn(kBadSettings),
                         [](const auto& info) { return info.param.name; });

TEST_F(AccountFilesTest, AFileSpoiltAfterStartUpIsKeptAsideToo) {
  save_accounts({claude_account()});
  write_text(accounts_file(), "[{\"id\": \"edited by hand\"");
  std::vector<Account> in_memory{claude_account()};
  upsert_account(in_memory, codex_account());
  const auto names = names_in(home_.data());
  ASSERT_EQ(names.size(), 2U);
  EXPECT_EQ(read_text(home_.data() / names[1]), "[{\"id\": \"edited by hand\"");
}

// Start-up reads both files before anything is shown: a FIFO in their place must not stop it.
TEST_F(AccountFilesTest, AFifoInPlaceOfAFileIsUnreadableAtOnceAndKeptAsideAtTheNextSave) {
  testing::make_fifo(accounts_file());
  testing::make_fifo(settings_file());
  const auto accounts =
      testing::without_waiting_on(accounts_file(), [] { return load_accounts(); });
  const auto settings =
      testing::without_waiting_on(settings_file(), [] { return load_settings(); });
  EXPECT_TRUE(accounts.value.empty());
  EXPECT_TRUE(accounts.unreadable);
  EXPECT_EQ(settings.value, Settings{});
  EXPECT_TRUE(settings.unreadable);

  testing::without_waiting_on(accounts_file(), [] { save_accounts({claude_account()}); });
  EXPECT_EQ(load_accounts().value, std::vector<Account>{claude_account()});
  const auto names = names_in(home_.data());
  ASSERT_EQ(names.size(), 3U);
  EXPECT_TRUE(names[1].starts_with("accounts.json.unreadable-")) << names[1];
  EXPECT_TRUE(fs::is_fifo(home_.data() / names[1]));
}

TEST_F(AccountFilesTest, AFolderInPlaceOfTheFileIsUnreadableAndStaysAsItIs) {
  fs::create_directories(accounts_file() / "inner");
  const auto loaded = load_accounts();
  EXPECT_TRUE(loaded.value.empty());
  EXPECT_TRUE(loaded.unreadable);
  save_accounts({claude_account()});
  EXPECT_TRUE(fs::is_directory(accounts_file() / "inner"));
}

}  // namespace
}  // namespace velmora

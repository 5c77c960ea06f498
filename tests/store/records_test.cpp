/*
 * Tests the strict readers and the writers for the Account, Settings and Tokens records. Each
 * reader is fed through parse_json_document first. Reading fails on missing or wrongly typed
 * required fields, on any known field given twice, and on numbers that are not plain integers in
 * range. Unknown keys are skipped. The writers emit every field in a fixed order. The later tests
 * cover Store's case-sensitive account lookup, its runtime map that only runtime_mut fills, and
 * the clock helpers.
 */
#include "store/records.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/clock.hpp"
#include "store/store.hpp"

namespace velmora {
namespace {

// A parse failure is passed on unchanged, so a case can fail either as bad JSON or as a bad
// record.
Result<Account> account_from(const std::string& text) {
  auto doc = parse_json_document(text);
  if (!doc) {
    return doc.error();
  }
  return read_account(*doc);
}

Result<Settings> settings_from(const std::string& text) {
  auto doc = parse_json_document(text);
  if (!doc) {
    return doc.error();
  }
  return read_settings(*doc);
}

Result<Tokens> tokens_from(const std::string& text) {
  auto doc = parse_json_document(text);
  if (!doc) {
    return doc.error();
  }
  return read_tokens(*doc);
}

// The four required members, given without braces so each case can splice extra members after
// them.
constexpr const char* kRequired = R"("id":"u1","email":"a@b.c","org_name":"Org","org_uuid":"o1")";

struct AccountCase {
  std::string name;
  // Each extra text begins with a comma, because it follows the required members.
  std::string extra;  // members after the four required ones
  bool reads;
  Provider provider = Provider::Claude;
  std::optional<std::string> claude_code_source = std::nullopt;

  // Names the case in test output instead of dumping its bytes.
  friend void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }
};

class AccountReadTest : public ::testing::TestWithParam<AccountCase> {};

TEST_P(AccountReadTest, ReadsByTheRecordRules) {
  const auto& c = GetParam();
  // Builds "{" + required members + extra + "}".
  const auto account = account_from(std::string("{") + kRequired + c.extra + "}");
  // When the outcome is wrong, the reader's error text is printed.
  ASSERT_EQ(account.ok(), c.reads) << (account.ok() ? "" : account.error().text);
  if (c.reads) {
    EXPECT_EQ(account->id, "u1");
    EXPECT_EQ(account->provider, c.provider);
    EXPECT_EQ(account->claude_code_source, c.claude_code_source);
  }
}

// Provider must be exact lowercase text, and null claude_code_source reads as none. Unknown keys
// of any shape are skipped even when repeated, but a known field given twice fails even with the
// same valid value.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountReadTest,
    ::testing::Values(AccountCase{"without_provider_is_claude", "", true},
                      AccountCase{"codex", R"(,"provider":"codex","codex_source":"file:/a")", true,
                                  Provider::Codex},
                      AccountCase{"provider_in_capitals_fails", R"(,"provider":"Codex")", false},
                      AccountCase{"provider_not_text_fails", R"(,"provider":1)", false},
                      AccountCase{"null_source_is_none", R"(,"claude_code_source":null)", true},
                      AccountCase{"source",
                                  R"(,"claude_code_source":"keychain:Claude Code-credentials")",
                                  true, Provider::Claude, "keychain:Claude Code-credentials"},
                      AccountCase{"source_not_text_fails", R"(,"claude_code_source":false)", false},
                      AccountCase{"unknown_key_skipped", R"(,"extra":{"deep":[1,2]})", true},
                      AccountCase{"unknown_key_twice_skipped", R"(,"extra":1,"extra":2)", true},
                      AccountCase{"field_twice_fails", R"(,"email":"a@b.c")", false},
                      AccountCase{"valid_values_twice_fail",
                                  R"(,"provider":"claude","provider":"claude")", false}),
    [](const auto& info) { return info.param.name; });

// Each required field fails both when absent and when null, and a record that is not an object
// fails whatever it holds.
TEST(AccountReadTest, EachRequiredFieldMustBeThereAsText) {
  for (const std::string name : {"id", "email", "org_name", "org_uuid"}) {
    Json record = Json::parse(std::string("{") + kRequired + "}");
    record.erase(name);
    EXPECT_FALSE(account_from(record.dump()).ok()) << "without " << name;
    record[name] = nullptr;
    EXPECT_FALSE(account_from(record.dump()).ok()) << name << " null";
  }
  for (const std::string text : {"null", "\"u1\"", "[]", "1"}) {
    EXPECT_FALSE(account_from(text).ok()) << text;
  }
}

// The error text must mention the record type "struct Account".
TEST(AccountReadTest, FailureTextNamesTheRecord) {
  const auto account = account_from("7");
  ASSERT_FALSE(account.ok());
  EXPECT_NE(account.error().text.find("struct Account"), std::string::npos);
}

struct SettingsCase {
  std::string name;
  std::string text;
  std::optional<Settings> settings;  // none: the reading fails

  // Names the case in test output instead of dumping its bytes.
  friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsReadTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsReadTest, ReadsByTheRecordRules) {
  const auto& c = GetParam();
  const auto settings = settings_from(c.text);
  // On a wrong outcome the input text is printed.
  ASSERT_EQ(settings.ok(), c.settings.has_value()) << c.text;
  if (c.settings) {
    EXPECT_EQ(*settings, *c.settings);
  }
}

Settings with_alerts_off() {
  Settings s;
  s.alerts = false;
  return s;
}

Settings every_value_changed() {
  // Positional order is menubar, alerts, json_export, refresh_secs, show_remaining, shortcut,
  // floating, which the all_keys case and the writer output both confirm.
  return Settings{MenubarMode::Compact, false, true, 30, true, false, true};
}

// Missing keys keep their defaults. refresh_secs must be an integer literal within unsigned 64-bit
// range, so 300.0 and 3e2 fail, and 18446744073709551616 is 2^64, one past the maximum. An unknown
// menubar fails even beside a valid key.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsReadTest,
    ::testing::Values(
        SettingsCase{"empty_object_is_defaults", "{}", Settings{}},
        SettingsCase{"only_alerts_off", R"({"alerts":false})", with_alerts_off()},
        SettingsCase{"all_keys", R"({"floating":true,"shortcut":false,"show_remaining":true,
          "refresh_secs":30,"json_export":true,"alerts":false,"menubar":"compact"})",
                     every_value_changed()},
        SettingsCase{"menubar_twice_fails", R"({"menubar":"full","menubar":"full"})", std::nullopt},
        SettingsCase{"unknown_menubar_fails", R"({"menubar":"mini","alerts":false})", std::nullopt},
        SettingsCase{"negative_refresh_fails", R"({"refresh_secs":-5})", std::nullopt},
        SettingsCase{"fractional_refresh_fails", R"({"refresh_secs":300.0})", std::nullopt},
        SettingsCase{"exponent_refresh_fails", R"({"refresh_secs":3e2})", std::nullopt},
        SettingsCase{"refresh_beyond_u64_fails", R"({"refresh_secs":18446744073709551616})",
                     std::nullopt},
        SettingsCase{"bool_as_text_fails", R"({"alerts":"false"})", std::nullopt},
        SettingsCase{"not_an_object_fails", "[]", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// An empty refresh is accepted and the extra "x" is ignored. Missing refresh, a null refresh, 1.5,
// and 9223372036854775808 (one past the largest signed 64-bit value) all fail.
TEST(TokensReadTest, NeedsAllThreeKeysAndAWholeSignedNumber) {
  const auto tokens = tokens_from(R"({"expires_at":-1,"refresh":"","access":"a","x":1})");
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(*tokens, (Tokens{"a", "", -1}));
  for (const std::string text :
       {R"({"access":"a","expires_at":1})", R"({"access":"a","refresh":"r","expires_at":1.5})",
        R"({"access":"a","refresh":"r","expires_at":9223372036854775808})",
        R"({"access":"a","refresh":null,"expires_at":1})"}) {
    EXPECT_FALSE(tokens_from(text).ok()) << text;
  }
}

// Account writes id, email, org_name, org_uuid, claude_code_source, provider, codex_source, with
// empty optionals as null. Settings follows its positional order, and Tokens escapes the quote.
TEST(RecordWriteTest, WritesEveryFieldInOrder) {
  Account account{"u1", "a@b.c", "Org", "o1", std::nullopt, Provider::Claude, std::nullopt};
  EXPECT_EQ(to_compact(to_json(account)),
            R"({"id":"u1","email":"a@b.c","org_name":"Org","org_uuid":"o1",)"
            R"("claude_code_source":null,"provider":"claude","codex_source":null})");
  EXPECT_EQ(to_compact(to_json(every_value_changed())),
            R"({"menubar":"compact","alerts":false,"json_export":true,"refresh_secs":30,)"
            R"("show_remaining":true,"shortcut":false,"floating":true})");
  EXPECT_EQ(to_compact(to_json(Tokens{"a\"", "r", -5})),
            R"({"access":"a\"","refresh":"r","expires_at":-5})");
}

// A list reads all or nothing. The third record lacks id. In the second list, the second record
// repeats "id", and that duplicate key alone fails the whole list.
TEST(AccountListTest, OneFailingRecordFailsTheWholeList) {
  const auto doc = parse_json_document(std::string("[{") + kRequired + "},{" + kRequired +
                                       R"(},{"email":"x","org_name":"","org_uuid":""}])");
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(read_account_list(*doc).ok());
  const auto repeated =
      parse_json_document(std::string("[{") + kRequired + "},{" + kRequired + R"(,"id":"u2"}])");
  ASSERT_TRUE(repeated.ok());
  EXPECT_FALSE(read_account_list(*repeated).ok());
}

// Every other field keeps its default.
Account account_with(const std::string& id, const std::string& email) {
  Account account;
  account.id = id;
  account.email = email;
  return account;
}

// Lookup matches case exactly and returns the first match, so "abc" finds "first" rather than
// "repeat", and "Abc" finds nothing.
TEST(StoreTest, IdsDifferingOnlyInCaseAreDifferentAccounts) {
  Store store;
  store.accounts.push_back(account_with("abc", "first"));
  store.accounts.push_back(account_with("ABC", "second"));
  store.accounts.push_back(account_with("abc", "repeat"));
  ASSERT_NE(store.account("ABC"), nullptr);
  EXPECT_EQ(store.account("ABC")->email, "second");
  EXPECT_EQ(store.account("abc")->email, "first");
  EXPECT_EQ(store.account("Abc"), nullptr);
}

// runtime() returns a default entry without adding it to runtime_by_id. Only runtime_mut creates
// and keeps the entry.
TEST(StoreTest, ReadingARuntimeEntryThatWasNeverWrittenGivesTheEmptyOneAndInsertsNothing) {
  Store store;
  const AccountRuntime runtime = store.runtime("u1");
  EXPECT_FALSE(runtime.usage || runtime.error || runtime.message);
  EXPECT_EQ(runtime.backoff_until, 0);
  EXPECT_FALSE(runtime.claiming);
  EXPECT_EQ(runtime.alert_level, 0);
  EXPECT_TRUE(store.runtime_by_id.empty());
  store.runtime_mut("u1").claiming = true;
  EXPECT_TRUE(store.runtime("u1").claiming);
}

// find_account is driven by a one-worker AsyncRuntime and yields an optional account. It is empty
// for "U1" because ids match by case.
TEST(StoreTest, FindAccountCopiesUnderTheLock) {
  Store store;
  store.accounts.push_back(account_with("u1", "a@b.c"));
  AsyncRuntime runtime(1);
  EXPECT_EQ(runtime.run(find_account(store, "u1"))->email, "a@b.c");
  EXPECT_EQ(runtime.run(find_account(store, "U1")), std::nullopt);
}

// Negative times clamp to 0. The millisecond clock may sit one second behind the second clock read
// after it, because a second boundary can fall between the two calls.
TEST(ClockTest, TimesBefore1970ReadAsZero) {
  EXPECT_EQ(clamp_before_epoch(-1), 0);
  EXPECT_EQ(clamp_before_epoch(1700000000), 1700000000);
  EXPECT_GT(now_secs(), 1700000000);
  EXPECT_GE(now_ms() / 1000, now_secs() - 1);
}

}  // namespace
}  // namespace velmora

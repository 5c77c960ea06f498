/*
 * Tests the token vault against an in-memory credential store. vault_write stores Tokens as
 * compact JSON under a fixed service name and the account id. vault_read accepts only a complete,
 * valid Tokens record and otherwise gives none. vault_entry gives no entry for an empty id, so
 * every operation on "" fails or does nothing. Store failures come back as error text carrying the
 * store's own description.
 */
#include "store/vault.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/memory_credential_store.hpp"

namespace velmora {
namespace {

class VaultTest : public ::testing::Test {
 protected:
  // A fresh, empty store for each test.
  MemoryCredentialStore store_;
};

// Field order is access, refresh, expires_at, the embedded quote is escaped, and exactly one item
// is stored.
TEST_F(VaultTest, WritesCompactJsonInFieldOrderUnderTheServiceAndId) {
  ASSERT_TRUE(vault_write(store_, "uuid-1", Tokens{"acc\"ess", "", -42}).ok());
  EXPECT_EQ(store_.get_password("Korvatin", "uuid-1"),
            R"({"access":"acc\"ess","refresh":"","expires_at":-42})");
  EXPECT_EQ(store_.size(), 1U);
}

TEST_F(VaultTest, ReadsBackWhatWasWrittenIncludingANegativeExpiry) {
  // Round-trips control characters, multi-byte UTF-8 and the smallest 64-bit value.
  for (const Tokens& tokens : {Tokens{"a", "r", 1760000000}, Tokens{"a\n\x01", "", -1},
                               Tokens{"Tu\xE1\xBA\xA7n", "r", INT64_MIN}}) {
    ASSERT_TRUE(vault_write(store_, "uuid-1", tokens).ok());
    EXPECT_EQ(vault_read(store_, "uuid-1"), tokens);
  }
}

// The same id overwrites in place, so the item count stays 1.
TEST_F(VaultTest, ASecondWriteReplacesTheFirst) {
  ASSERT_TRUE(vault_write(store_, "uuid-1", Tokens{"old", "r", 1}).ok());
  ASSERT_TRUE(vault_write(store_, "uuid-1", Tokens{"new", "r", 2}).ok());
  EXPECT_EQ(vault_read(store_, "uuid-1"), (Tokens{"new", "r", 2}));
  EXPECT_EQ(store_.size(), 1U);
}

struct StoredCase {
  std::string name;
  std::string value;
  // No value means vault_read must give none.
  std::optional<Tokens> tokens;

  // Names the case in test output instead of dumping its bytes.
  friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }
};

class VaultReadTest : public VaultTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(VaultReadTest, ReadsOnlyAValidTokensRecord) {
  // Stores the raw value directly, bypassing vault_write, so vault_read sees exactly this text.
  ASSERT_TRUE(store_.set_password("Korvatin", "uuid-1", GetParam().value).ok());
  EXPECT_EQ(vault_read(store_, "uuid-1"), GetParam().tokens);
}

// Outer whitespace, any key order and extra keys are accepted. A missing refresh, trailing text,
// 5.0, a repeated key, invalid UTF-8 or empty text all give none.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultReadTest,
    ::testing::Values(
        StoredCase{"extra_key_and_any_order",
                   R"( {"expires_at":5,"scope":"x","refresh":"r","access":"a"} )",
                   Tokens{"a", "r", 5}},
        StoredCase{"without_refresh", R"({"access":"a","expires_at":5})", std::nullopt},
        StoredCase{"not_json", "a r 5", std::nullopt},
        StoredCase{"text_after_value", R"({"access":"a","refresh":"r","expires_at":5}x)",
                   std::nullopt},
        StoredCase{"fractional_expiry", R"({"access":"a","refresh":"r","expires_at":5.0})",
                   std::nullopt},
        StoredCase{"key_twice", R"({"access":"a","access":"b","refresh":"r","expires_at":5})",
                   std::nullopt},
        StoredCase{"not_utf8", "{\"access\":\"\xFF\",\"refresh\":\"r\",\"expires_at\":5}",
                   std::nullopt},
        StoredCase{"empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A missing item and an empty id both read as none. Any non-empty id maps to an entry under the
// fixed service.
TEST_F(VaultTest, ReadsNothingForAMissingItemOrAnEmptyId) {
  EXPECT_EQ(vault_read(store_, "nobody"), std::nullopt);
  EXPECT_EQ(vault_read(store_, ""), std::nullopt);
  EXPECT_FALSE(vault_entry(store_, "").has_value());
  EXPECT_EQ(vault_entry(store_, "u")->service, "Korvatin");
}

// Because "" has no entry, the write fails with the fixed open-failure text before anything is
// stored.
TEST_F(VaultTest, AnIdWithoutEntryFailsWithTheOpenText) {
  const Status written = vault_write(store_, "", Tokens{"a", "r", 1});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text, "Không mở được kho bí mật của hệ điều hành");
  EXPECT_EQ(store_.size(), 0U);
}

// The error is a fixed prefix followed by the store's description. Reads give none, and the delete
// call returns nothing to check.
TEST_F(VaultTest, AStoreFailureCarriesTheStoresDescription) {
  store_.set_unavailable("Cannot autolaunch D-Bus without X11 $DISPLAY");
  const Status written = vault_write(store_, "uuid-1", Tokens{"a", "r", 1});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text,
            "Không lưu được token: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(vault_read(store_, "uuid-1"), std::nullopt);
  vault_delete(store_, "uuid-1");
}

// Deleting twice and deleting "" must pass quietly, and other items must stay intact.
TEST_F(VaultTest, DeleteRemovesTheItemAndIgnoresAMissingOne) {
  ASSERT_TRUE(vault_write(store_, "uuid-1", Tokens{"a", "r", 1}).ok());
  ASSERT_TRUE(vault_write(store_, "uuid-2", Tokens{"b", "r", 1}).ok());
  vault_delete(store_, "uuid-1");
  vault_delete(store_, "uuid-1");
  vault_delete(store_, "");
  EXPECT_EQ(vault_read(store_, "uuid-1"), std::nullopt);
  EXPECT_EQ(vault_read(store_, "uuid-2"), (Tokens{"b", "r", 1}));
}

}  // namespace
}  // namespace velmora

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "base/process.hpp"
#include "keyring/secret_service_store.hpp"
#include "store/vault.hpp"

namespace velmora {
namespace {

// scripts/test runs these tests inside a private session with an unlocked keyring and says so
// through VELMORA_TEST_SESSION; there an unreachable Secret Service is a failure, not a skip.
bool in_test_session() {
  return std::getenv("VELMORA_TEST_SESSION") != nullptr;
}

// What `secret-tool lookup service Korvatin account <id>` prints, or none when it finds nothing.
std::optional<std::string> secret_tool_lookup(const std::string& id) {
  return run_and_capture("secret-tool", {"lookup", "service", "Korvatin", "account", id});
}

// What `secret-tool search --all` prints of the items for the id: "[path]" and then
// "key = value" lines for each.
std::string secret_tool_search(const std::string& id) {
  return run_and_capture("secret-tool", {"search", "--all", "service", "Korvatin", "account", id})
      .value_or("");
}

std::size_t count_items(std::string_view search_output) {
  std::size_t items = search_output.starts_with('[') ? 1 : 0;
  for (auto at = search_output.find("\n["); at != std::string_view::npos;
       at = search_output.find("\n[", at + 1)) {
    ++items;
  }
  return items;
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_test_session()) {
      GTEST_SKIP() << "needs a desktop session with a Secret Service (run under scripts/session "
                      "with VELMORA_TEST_SESSION=1)";
    }
    id_ = "velmora-test-" + std::to_string(std::random_device{}());
  }
  void TearDown() override {
    if (!id_.empty()) {
      static_cast<void>(store_.delete_password("Korvatin", id_));
    }
  }

  SecretServiceStore store_;
  std::string id_;
};

TEST_F(SecretServiceTest, WrittenTokensReadBackAndSecretToolFindsTheItem) {
  const Tokens tokens{"sk-ant-oat01-Tu\xE1\xBA\xA7n\"", "sk-ant-ort01-r", -7};
  const Status written = vault_write(store_, id_, tokens);
  ASSERT_TRUE(written.ok()) << written.error().text;
  EXPECT_EQ(vault_read(store_, id_), tokens);
  EXPECT_EQ(secret_tool_lookup(id_), vault_value(tokens));
}

TEST_F(SecretServiceTest, ASecondWriteReplacesTheOnlyItem) {
  ASSERT_TRUE(vault_write(store_, id_, Tokens{"old", "r", 1}).ok());
  ASSERT_TRUE(vault_write(store_, id_, Tokens{"new", "r", 2}).ok());
  EXPECT_EQ(vault_read(store_, id_), (Tokens{"new", "r", 2}));
  const std::string items = secret_tool_search(id_);
  EXPECT_EQ(count_items(items), 1U) << items;
  EXPECT_NE(items.find("label = Korvatin: " + id_ + "\n"), std::string::npos) << items;
}

TEST_F(SecretServiceTest, DeleteRemovesTheItem) {
  ASSERT_TRUE(vault_write(store_, id_, Tokens{"a", "r", 1}).ok());
  vault_delete(store_, id_);
  EXPECT_EQ(vault_read(store_, id_), std::nullopt);
  EXPECT_EQ(secret_tool_lookup(id_), std::nullopt);
  EXPECT_EQ(count_items(secret_tool_search(id_)), 0U);
}

TEST_F(SecretServiceTest, DeletingAMissingItemSucceeds) {
  EXPECT_TRUE(store_.delete_password("Korvatin", id_).ok());
  vault_delete(store_, id_);
  EXPECT_EQ(vault_read(store_, id_), std::nullopt);
}

TEST_F(SecretServiceTest, AnItemStoredBySecretToolIsRead) {
  const std::string value = R"({"access":"a","refresh":"r","expires_at":99})";
  ASSERT_TRUE(run_and_capture("sh", {"-c",
                                     "printf %s \"$1\" | secret-tool store --label=x service "
                                     "Korvatin account \"$2\"",
                                     "sh", value, id_})
                  .has_value());
  EXPECT_EQ(vault_read(store_, id_), (Tokens{"a", "r", 99}));
}

TEST_F(SecretServiceTest, AWriteReplacesItemsStoredBySecretTool) {
  for (const char* stale : {"stale-1", "stale-2"}) {
    const std::string value =
        std::string(R"({"access":")") + stale + R"(","refresh":"old","expires_at":1})";
    ASSERT_TRUE(run_and_capture("sh", {"-c",
                                       "printf %s \"$1\" | secret-tool store --label=x service "
                                       "Korvatin account \"$2\"",
                                       "sh", value, id_})
                    .has_value());
  }
  ASSERT_TRUE(vault_write(store_, id_, Tokens{"fresh", "r2", 2}).ok());
  const std::string items = secret_tool_search(id_);
  EXPECT_EQ(count_items(items), 1U) << items;
  EXPECT_EQ(items.find("old"), std::string::npos) << items;
  EXPECT_EQ(vault_read(store_, id_), (Tokens{"fresh", "r2", 2}));
  EXPECT_EQ(secret_tool_lookup(id_), vault_value(Tokens{"fresh", "r2", 2}));
}

TEST_F(SecretServiceTest, ItemsOfOtherServicesAreSeparate) {
  ASSERT_TRUE(store_.set_password("Other", id_, "x").ok());
  EXPECT_EQ(store_.get_password("Korvatin", id_), std::nullopt);
  EXPECT_EQ(store_.get_password("Other", id_), "x");
  EXPECT_TRUE(store_.delete_password("Other", id_).ok());
}

// The child process connects to a bus that does not exist: the store fails fast with libsecret's
// message, and reads give none.
TEST(SecretServiceUnreachableTest, WriteFailsWithTheServicesMessageAndReadGivesNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus", 1);
        SecretServiceStore store;
        const Status written = vault_write(store, "uuid-1", Tokens{"a", "r", 1});
        const std::string prefix = "Không lưu được token: ";
        const bool as_expected = !written.ok() && written.error().text.starts_with(prefix) &&
                                 written.error().text.size() > prefix.size() &&
                                 !vault_read(store, "uuid-1").has_value();
        std::fprintf(stderr, "%s\n", written.ok() ? "stored" : written.error().text.c_str());
        std::exit(as_expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "token: .+");
}

}  // namespace
}  // namespace velmora

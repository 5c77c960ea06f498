// The sign-ins of the command-line tools offered as candidates, their adoption and the removal of
// accounts, through the commands the settings sheet sends.

#include "accounts/candidates.hpp"

#include <gtest/gtest.h>

#include "store/vault.hpp"
#include "support/provider_world.hpp"

namespace velmora {
namespace {

using testing::claude_usage_at;
using testing::jwt_with_exp;
using testing::kCodexUsagePath;
using testing::kProfilePath;
using testing::kUsagePath;
using testing::ProviderWorld;
using testing::read_text;
using testing::write_text;

class CandidatesTest : public ::testing::Test {
 protected:
  std::int64_t later() { return world_.now_secs() + 3600; }
  Json state() { return *world_.harness().invoke("get_state"); }
  Json candidates() { return state().at("candidates"); }
  void discover() { world_.app().runtime.run(discover_candidates(world_.app())); }
  std::string accounts_file() { return read_text(world_.home().data() / "accounts.json"); }
  CredentialStore& vault() { return world_.harness().desktop().credential_store(); }

  ProviderWorld world_;
};

TEST_F(CandidatesTest, OneCandidatePerEmailAndProviderKeychainFirst) {
  const std::string keychain =
      world_.claude_code_keychain("Claude Code-credentials", "tok-kc", later());
  world_.claude_code_file("tok-file", later());
  const std::string codex_token = jwt_with_exp(later());
  const std::string codex = world_.codex_file(codex_token, "acct-9");
  world_.answer(kProfilePath, "tok-kc", 200, ProviderWorld::profile("u-lan", "lan@example.com"));
  world_.answer(kProfilePath, "tok-file", 200, ProviderWorld::profile("u-lan", "lan@example.com"));
  world_.answer(kCodexUsagePath, codex_token, 200,
                ProviderWorld::codex_usage("acct-9", "lan@example.com", 5));
  world_.harness().start();

  ASSERT_TRUE(world_.harness().invoke("refresh").ok());
  EXPECT_EQ(candidates(), Json::parse(R"([
    {"provider": "claude", "source": ")" +
                                      keychain + R"(", "email": "lan@example.com"},
    {"provider": "codex", "source": ")" +
                                      codex + R"(", "email": "lan@example.com"}])"));
  // Both Claude Code sign-ins were identified; the second one was the same person.
  EXPECT_EQ(world_.tokens_sent(kProfilePath), (std::vector<std::string>{"tok-kc", "tok-file"}));
}

TEST_F(CandidatesTest, SignInsThatExpiredOrAreAccountsAlreadyAreLeftOut) {
  // Expires exactly at the scan's time: not offered, and not even identified.
  world_.claude_code_keychain("Claude Code-credentials-a", "tok-expired", world_.now_secs());
  // Read by an account already.
  const std::string adopted =
      world_.claude_code_keychain("Claude Code-credentials-b", "tok-adopted", later());
  world_.add_account(
      {"u-adopted", "b@example.com", "Org", "org-b", adopted, Provider::Claude, std::nullopt});
  world_.answer(kUsagePath, "tok-adopted", 200, claude_usage_at(1));
  // The same person as a browser-signed-in account.
  world_.claude_code_keychain("Claude Code-credentials-c", "tok-browser", later());
  world_.add_browser_account("u-browser", "c@example.com", {"tok-c", "ref-c", later()});
  world_.answer(kUsagePath, "tok-c", 200, claude_usage_at(1));
  world_.answer(kProfilePath, "tok-browser", 200,
                ProviderWorld::profile("u-browser", "c@example.com"));
  // Cannot be identified.
  world_.claude_code_keychain("Claude Code-credentials-d", "tok-refused", later());
  world_.answer(kProfilePath, "tok-refused", 401, "{}");
  // A Codex sign-in of an account that exists already.
  const std::string codex_token = jwt_with_exp(later());
  world_.codex_file(codex_token, "acct-9");
  world_.add_account({"codex:acct-9", "m@example.com", "ChatGPT Plus", "acct-9", std::nullopt,
                      Provider::Codex, "file:/elsewhere/auth.json"});
  world_.answer(kCodexUsagePath, codex_token, 200,
                ProviderWorld::codex_usage("acct-9", "m@example.com", 5));
  world_.harness().start();

  discover();
  EXPECT_EQ(candidates(), Json::array());
  EXPECT_EQ(world_.tokens_sent(kProfilePath),
            (std::vector<std::string>{"tok-browser", "tok-refused"}));
}

TEST_F(CandidatesTest, AdoptingTheSignInOfABrowserAccountReplacesItInPlace) {
  world_.add_browser_account("u-lan", "lan@example.com", {"tok-lan", "ref-lan", later()});
  world_.add_browser_account("u-other", "other@example.com", {"tok-o", "ref-o", later()});
  const std::string source = world_.claude_code_file("tok-cc", later());
  world_.answer(kProfilePath, "tok-cc", 200, ProviderWorld::profile("u-lan", "lan@example.com"));
  world_.answer(kUsagePath, "tok-cc", 200, claude_usage_at(44));
  world_.harness().start();
  world_.with_store([&](Store& store) {
    store.candidates = {{Provider::Claude, source, "lan@example.com"},
                        {Provider::Codex, "file:/x/auth.json", "x@example.com"}};
  });

  const auto answer = world_.harness().invoke(
      "add_candidate", R"({"provider": "claude", "source": ")" + source + R"("})");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());

  const auto states = world_.harness().popup_states();
  ASSERT_EQ(states.size(), 1u);
  const Json accounts = states[0].at("accounts");
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].at("id"), "u-lan");
  EXPECT_EQ(accounts[0].at("from_claude_code"), true);
  EXPECT_EQ(accounts[0].at("usage").at("session_percent"), 44.0);
  EXPECT_EQ(accounts[1].at("id"), "u-other");
  EXPECT_EQ(states[0].at("candidates"), Json::parse(R"([
    {"provider": "codex", "source": "file:/x/auth.json", "email": "x@example.com"}])"));
  EXPECT_EQ(Json::parse(accounts_file())[0], Json::parse(R"(
    {"id": "u-lan", "email": "lan@example.com", "org_name": "Org of lan@example.com",
     "org_uuid": "org-u-lan", "claude_code_source": ")" + source +
                                                         R"(",
     "provider": "claude", "codex_source": null})"));
  EXPECT_TRUE(vault_read(vault(), "u-lan")) << "the old vault item stays until removal";
}

TEST_F(CandidatesTest, AdoptingACodexSignInWithoutAnAccountIdMakesTheIdCodexColon) {
  const std::string token = jwt_with_exp(later());
  const std::string source = world_.codex_file(token, "");
  world_.answer(kCodexUsagePath, token, 200, ProviderWorld::codex_usage("", "m@example.com", 5));
  world_.harness().start();
  ASSERT_TRUE(
      world_.harness()
          .invoke("add_candidate", R"({"provider": "codex", "source": ")" + source + R"("})")
          .ok());
  const Json account = Json::parse(accounts_file())[0];
  EXPECT_EQ(account, Json::parse(R"({"id": "codex:", "email": "m@example.com",
    "org_name": "ChatGPT Plus", "org_uuid": "", "claude_code_source": null,
    "provider": "codex", "codex_source": ")" +
                                 source + R"("})"));
  EXPECT_EQ(state().at("accounts")[0].at("usage").at("session_percent"), 5.0);
}

TEST_F(CandidatesTest, ARejectedAdoptionChangesNothing) {
  const std::string codex = world_.codex_file(jwt_with_exp(later()), "acct-9");
  const std::string claude_code = world_.claude_code_file("tok-cc", later());
  world_.answer(kProfilePath, "tok-cc", 401, "{}");
  world_.harness().start();
  struct Case {
    std::string provider;
    std::string source;
    std::string rejection;
  };
  for (const auto& [provider, source, rejection] : std::vector<Case>{
           {"Codex", codex, "Không đọc được phiên Claude Code này."},
           {"claude", "keychain:Nothing here", "Không đọc được phiên Claude Code này."},
           {"codex", claude_code, "Không đọc được phiên Codex này."},
           {"codex", "keychain:Claude Code-credentials", "Không đọc được phiên Codex này."},
           {"anything", claude_code,
            "Phiên đăng nhập hết hiệu lực, hãy xóa và đăng nhập lại tài khoản này."},
       }) {
    const auto answer = world_.harness().invoke(
        "add_candidate", Json{{"provider", provider}, {"source", source}}.dump());
    ASSERT_FALSE(answer.ok()) << provider << " " << source;
    EXPECT_EQ(answer.error().text, rejection);
  }
  EXPECT_TRUE(world_.harness().popup_states().empty());
  EXPECT_FALSE(std::filesystem::exists(world_.home().data() / "accounts.json"));
}

TEST_F(CandidatesTest, RemovingAnAdoptedAccountOffersItsSignInAgain) {
  const std::string source = world_.claude_code_file("tok-cc", later());
  world_.add_account(
      {"u-lan", "lan@example.com", "Org", "org-u-lan", source, Provider::Claude, std::nullopt});
  world_.answer(kProfilePath, "tok-cc", 200, ProviderWorld::profile("u-lan", "lan@example.com"));
  world_.answer(kUsagePath, "tok-cc", 200, claude_usage_at(10));
  world_.harness().start();
  ASSERT_TRUE(world_.harness().invoke("refresh").ok());
  EXPECT_EQ(candidates(), Json::array());
  // A vault item under the id goes too, whatever the account's kind.
  ASSERT_TRUE(vault_write(vault(), "u-lan", {"a", "r", 1}).ok());

  const auto answer = world_.harness().invoke("remove_account", R"({"id": "u-lan"})");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  const Json published = world_.harness().popup_states().back();
  EXPECT_EQ(published.at("accounts"), Json::array());
  EXPECT_EQ(published.at("candidates"), Json::parse(R"([
    {"provider": "claude", "source": ")" + source + R"(", "email": "lan@example.com"}])"));
  EXPECT_EQ(accounts_file(), "[]");
  EXPECT_FALSE(vault_read(vault(), "u-lan"));
  EXPECT_TRUE(world_.runtime("u-lan").usage == std::nullopt) << "its runtime entry went too";
}

TEST_F(CandidatesTest, RemovingAnUnknownIdStillWritesScansAndPublishes) {
  world_.add_browser_account("u-lan", "lan@example.com", {"tok-lan", "ref-lan", later()});
  world_.harness().start();
  ASSERT_TRUE(world_.harness().invoke("remove_account", R"({"id": "U-LAN"})").ok());
  EXPECT_EQ(world_.harness().popup_states().size(), 1u);
  EXPECT_EQ(Json::parse(accounts_file()).size(), 1u);
  EXPECT_TRUE(vault_read(vault(), "u-lan"));
}

}  // namespace
}  // namespace velmora

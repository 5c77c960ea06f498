// The browser login end to end: the application on the in-memory desktop, a loopback server for
// the token endpoint and the profile, and a stand-in `xdg-open` that records the authorize address
// and, where a test wants it, plays the browser by requesting the callback.

#include "login/browser_login.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "api/claude_usage.hpp"
#include "base/form_urlencoded.hpp"
#include "platform/memory_credential_store.hpp"
#include "store/account_files.hpp"
#include "store/vault.hpp"
#include "support/app_harness.hpp"
#include "support/provider_endpoints.hpp"
#include "support/run_task.hpp"
#include "support/secret_pieces.hpp"
#include "support/temp_dir.hpp"
#include "support/token_answers.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;
using testing::eventually;
using testing::FakeCommands;
using testing::LoopbackServer;
using testing::read_text;
using testing::TempDir;

constexpr std::string_view kUuid = "3f0c9a52-7d1e-4b8e-9c61-2a5d0e7b4f11";
constexpr std::string_view kEmail = "lan@example.com";

std::string fixture(const std::string& name) {
  return testing::provider_fixture(name);
}

// The query pairs of an address, decoded.
std::map<std::string, std::string> query_of(const std::string& address) {
  std::map<std::string, std::string> pairs;
  for (auto& [key, value] : form_urlencoded_parse(address.substr(address.find('?') + 1))) {
    pairs.emplace(std::move(key), std::move(value));
  }
  return pairs;
}

// The listener's port in a redirect address http://localhost:PORT/callback.
int redirect_port(const std::string& redirect_uri) {
  const std::string prefix = "http://localhost:";
  EXPECT_TRUE(redirect_uri.starts_with(prefix)) << redirect_uri;
  return std::stoi(redirect_uri.substr(prefix.size()));
}

// What the Store holds of the login, copied under its lock.
struct LoginView {
  bool logging_in = false;
  std::optional<std::string> login_error;
  std::optional<std::uint16_t> session_port;
  std::vector<Account> accounts;
  std::vector<Candidate> candidates;
};

Task<LoginView> copy_login_view(Store& store) {
  auto guard = co_await store.mutex.lock();
  co_return LoginView{store.logging_in, store.login_error,
                      store.login_session ? std::optional(store.login_session->port) : std::nullopt,
                      store.accounts, store.candidates};
}

// One application with everything a login reaches, each on its own.
class LoginRig {
 public:
  LoginRig() : harness_(options()), http_(testing::loopback_endpoints(server_)) {
    harness_.app().http_client = &http_;
    server_.answer("/v1/oauth/token", 200, fixture("token_answer.json"));
    server_.answer("/api/oauth/profile", 200, fixture("claude_profile.json"));
    server_.answer("/api/oauth/usage", 200, fixture("claude_usage_limits.json"));
  }

  HeadlessOptions options() {
    HeadlessOptions options;
    auto credentials = std::make_unique<MemoryCredentialStore>();
    credentials_ = credentials.get();
    options.credentials = std::move(credentials);
    return options;
  }

  // The stand-in browser opener: records each address it is given, one per line; with a query,
  // it then requests the callback with that query, in which $state stands for the recorded
  // state and $wrong_state for the same state with its last character changed.
  void install_opener(const std::optional<std::string>& callback_query) {
    std::string body = "printf '%s\\n' \"$1\" >> '" + record_.string() + "'\n";
    if (callback_query) {
      body +=
          "port=$(printf '%s' \"$1\" | sed -n "
          "'s/.*redirect_uri=http%3A%2F%2Flocalhost%3A\\([0-9]*\\)%2Fcallback.*/\\1/p')\n"
          "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
          "last=${state#\"${state%?}\"}\n"
          "if [ \"$last\" = A ]; then other=B; else other=A; fi\n"
          "wrong_state=${state%?}$other\n"
          "curl -s -o /dev/null \"http://127.0.0.1:$port/callback?" +
          *callback_query + "\"\n";
    }
    commands_.add("xdg-open", body);
  }

  // The addresses the opener was given so far.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  App& app() { return harness_.app(); }

  // Starts a login and waits until it has ended.
  void login(std::chrono::steady_clock::duration lifetime = kCallbackListenerLifetime) {
    app().spawn(start_login(app(), lifetime));
    harness_.settle();
  }

  LoginView view() { return testing::run_task(app().runtime, copy_login_view(app().store)); }

  std::vector<testing::RecordedRequest> requests_for(const std::string& path) const {
    std::vector<testing::RecordedRequest> found;
    for (auto& request : server_.requests()) {
      if (request.path == path) {
        found.push_back(std::move(request));
      }
    }
    return found;
  }

  // From now on states_since_start() counts only the events that follow.
  void forget_states() { states_at_start_ = harness_.popup_states().size(); }

  // The `state` events published since the start (or since forget_states).
  std::vector<Json> states_since_start() const {
    auto states = harness_.popup_states();
    states.erase(states.begin(), states.begin() + static_cast<std::ptrdiff_t>(states_at_start_));
    return states;
  }

  void start() {
    harness_.start();
    forget_states();
  }

  AppHarness& harness() { return harness_; }
  LoopbackServer& server() { return server_; }
  MemoryCredentialStore& credentials() { return *credentials_; }
  const HttpClient& http() const { return http_; }

 private:
  LoopbackServer server_;
  MemoryCredentialStore* credentials_ = nullptr;
  AppHarness harness_;
  HttpClient http_;
  FakeCommands commands_;
  TempDir scratch_;
  std::filesystem::path record_ = scratch_.path() / "opened.txt";
  std::size_t states_at_start_ = 0;
};

TEST(BrowserLogin, SignsInThroughTheBrowserAndAddsTheAccount) {
  LoginRig rig;
  rig.install_opener("code=the-code&state=$state");
  rig.app().store.candidates = {
      {Provider::Claude, "file:/h/.claude/.credentials.json", "lan@example.com"},
      {Provider::Codex, "file:/h/.codex/auth.json", "lan@example.com"},
      {Provider::Codex, "file:/o/auth.json", "other@example.com"}};
  rig.start();
  rig.harness().desktop().click_tray(MouseButton::Left, testing::tray_at(100, 0));
  rig.harness().settle();
  ASSERT_TRUE(rig.harness().desktop().window("popup")->visible);
  rig.forget_states();

  rig.login();

  EXPECT_FALSE(rig.harness().desktop().window("popup")->visible) << "the browser takes the focus";
  const auto addresses = rig.opened();
  ASSERT_EQ(addresses.size(), 1u);
  const auto query = query_of(addresses[0]);
  EXPECT_TRUE(addresses[0].starts_with(rig.server().url("/cai/oauth/authorize?")));

  // The code goes to the token endpoint with the session that the authorize page was given.
  const auto exchanges = rig.requests_for("/v1/oauth/token");
  ASSERT_EQ(exchanges.size(), 1u);
  const Json body = Json::parse(exchanges[0].body);
  EXPECT_EQ(body["grant_type"], "authorization_code");
  EXPECT_EQ(body["code"], "the-code");
  EXPECT_EQ(body["state"], query.at("state"));
  EXPECT_EQ(body["redirect_uri"], query.at("redirect_uri"));
  EXPECT_EQ(body["client_id"], rig.http().endpoints().oauth_client_id);
  EXPECT_EQ(pkce_challenge(body["code_verifier"].get<std::string>()), query.at("code_challenge"));
  const auto profiles = rig.requests_for("/api/oauth/profile");
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].header("Authorization"), "Bearer sk-ant-oat01-EXAMPLEaccess");

  const Account expected{std::string(kUuid),
                         std::string(kEmail),
                         "lan@example.com's Organization",
                         "a1b2c3d4-0000-4e5f-8a9b-112233445566",
                         std::nullopt,
                         Provider::Claude,
                         std::nullopt};
  const LoginView after = rig.view();
  EXPECT_EQ(after.accounts, std::vector<Account>{expected});
  EXPECT_EQ(load_accounts().value, std::vector<Account>{expected});
  EXPECT_EQ(after.candidates,
            (std::vector<Candidate>{{Provider::Codex, "file:/o/auth.json", "other@example.com"}}));
  const auto tokens = vault_read(rig.credentials(), kUuid);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->access, "sk-ant-oat01-EXAMPLEaccess");
  EXPECT_EQ(tokens->refresh, "sk-ant-ort01-EXAMPLErefresh");
  EXPECT_FALSE(after.logging_in);
  EXPECT_FALSE(after.session_port);
  EXPECT_FALSE(after.login_error);

  // Pending from the first publish until the clean-up's, which shows the account.
  const auto states = rig.states_since_start();
  ASSERT_GE(states.size(), 2u);
  for (std::size_t i = 0; i + 1 < states.size(); ++i) {
    EXPECT_EQ(states[i]["logging_in"], true) << i;
    EXPECT_TRUE(states[i]["login_error"].is_null()) << i;
  }
  EXPECT_EQ(states.back()["logging_in"], false);
  EXPECT_TRUE(states.back()["login_error"].is_null());
  ASSERT_EQ(states.back()["accounts"].size(), 1u);
  const Json& shown = states.back()["accounts"][0];
  EXPECT_EQ(shown["id"], kUuid);
  // Refreshed with the new token before the clean-up publishes.
  const auto usage_requests = rig.requests_for("/api/oauth/usage");
  ASSERT_EQ(usage_requests.size(), 1u);
  EXPECT_EQ(usage_requests[0].header("Authorization"), "Bearer sk-ant-oat01-EXAMPLEaccess");
  EXPECT_EQ(shown["usage"], read_claude_usage(Json::parse(fixture("claude_usage_limits.json"))));
  EXPECT_TRUE(shown["error"].is_null());
}

TEST(BrowserLogin, TheNewAccountsRefreshFailureStaysWithTheAccount) {
  LoginRig rig;
  rig.install_opener("code=the-code&state=$state");
  rig.server().answer("/api/oauth/usage", 500, "down");
  rig.start();

  rig.login();

  const LoginView after = rig.view();
  EXPECT_FALSE(after.login_error);
  ASSERT_EQ(after.accounts.size(), 1u);
  const Json shown = rig.states_since_start().back()["accounts"][0];
  EXPECT_TRUE(shown["usage"].is_null());
  EXPECT_EQ(shown["error"], api_error_text(http_error(500, "down")));
}

TEST(BrowserLogin, ReplacesTheAccountOfTheSameUuidWhereItStands) {
  LoginRig rig;
  rig.install_opener("code=abc%23xyz&state=$state");
  const Account before{"x",          "x@example.com",  "X",         "ox",
                       std::nullopt, Provider::Claude, std::nullopt};
  const Account adopted{
      std::string(kUuid), "old@example.com", "Old", "oo", "file:/h/.claude/.credentials.json",
      Provider::Claude,   std::nullopt};
  const Account after{"y",          "y@example.com",  "Y",         "oy",
                      std::nullopt, Provider::Claude, std::nullopt};
  rig.app().store.accounts = {before, adopted, after};
  rig.start();

  rig.login();

  // A code with a fragment is exchanged without it.
  const auto exchanges = rig.requests_for("/v1/oauth/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(Json::parse(exchanges[0].body)["code"], "abc");
  const auto accounts = rig.view().accounts;
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0], before);
  EXPECT_EQ(accounts[1].id, kUuid);
  EXPECT_EQ(accounts[1].email, kEmail);
  EXPECT_FALSE(accounts[1].claude_code_source) << "now signed in through the browser";
  EXPECT_EQ(accounts[2], after);
}

struct FailureCase {
  std::string name;
  std::string callback_query;
  int token_status;
  std::string token_body;
  int profile_status;
  bool vault_unavailable;
  std::string expected_error;
  bool exchanges;  // whether the token endpoint is asked at all
};

TEST(BrowserLogin, EachFailureEndsTheLoginWithItsText) {
  LoginRig rig;
  const std::string token = fixture("token_answer.json");
  const std::vector<FailureCase> cases{
      {"refusal", "error=access_denied&error_description=Kh%C3%B4ng+cho+ph%C3%A9p", 200, token, 200,
       false, "Claude từ chối đăng nhập: Không cho phép", false},
      {"refusal without description", "error=access_denied", 200, token, 200, false,
       "Claude từ chối đăng nhập: access_denied", false},
      {"state differs in its last byte", "code=abc&state=$wrong_state", 200, token, 200, false,
       "Mã đăng nhập không khớp phiên.", false},
      {"state longer", "code=abc&state=${state}x", 200, token, 200, false,
       "Mã đăng nhập không khớp phiên.", false},
      {"no state", "code=abc", 200, token, 200, false, "Mã đăng nhập không khớp phiên.", false},
      {"exchange refused", "code=abc&state=$state", 400, R"({"error":"invalid_grant"})", 200, false,
       "Đổi mã đăng nhập thất bại: " +
           api_error_text(http_error(400, R"({"error":"invalid_grant"})")),
       true},
      {"exchange without token", "code=abc&state=$state", 200, R"({"expires_in":60})", 200, false,
       "Đổi mã đăng nhập thất bại: Không có access_token", true},
      {"profile refused", "code=abc&state=$state", 200, token, 401, false,
       api_error_text(unauthorized_error()), true},
      {"vault unavailable", "code=abc&state=$state", 200, token, 200, true,
       "Không lưu được token: keyring locked", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRig fresh;  // each case on an application of its own
    fresh.install_opener(c.callback_query);
    fresh.server().answer("/v1/oauth/token", c.token_status, c.token_body);
    fresh.server().answer("/api/oauth/profile", c.profile_status,
                          c.profile_status == 200 ? fixture("claude_profile.json") : "{}");
    if (c.vault_unavailable) {
      fresh.credentials().set_unavailable("keyring locked");
    }
    fresh.start();

    fresh.login();

    const LoginView after = fresh.view();
    EXPECT_EQ(after.login_error, c.expected_error);
    EXPECT_FALSE(after.logging_in);
    EXPECT_FALSE(after.session_port);
    EXPECT_TRUE(after.accounts.empty());
    EXPECT_EQ(fresh.credentials().size(), 0u);
    EXPECT_EQ(fresh.requests_for("/v1/oauth/token").size(), c.exchanges ? 1u : 0u);
    const auto states = fresh.states_since_start();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["login_error"], c.expected_error);
    EXPECT_EQ(states.back()["logging_in"], false);
  }
}

// A code exchange whose answer breaks off, or goes wrong, after the new tokens: the login fails
// with the unreadable-answer text, and no piece of the code, the verifier or the new tokens
// reaches `login_error`, a file or standard error.
TEST(BrowserLogin, ABrokenExchangeAnswerShowsNoToken) {
  const std::string code = "ac-Zx8Cv2Bn6Mq4Wl1Ep9Rt5Yu3";
  const std::string new_access = "sk-ant-oat01-Ge5Yt2Ju8Ki3Lo9Pa4Sd7Fg1";
  const std::string new_refresh = "newref-Tj2Fy7Ue4Ko9Ia1Zr6Cm8Sw3";
  for (const auto& c : testing::broken_token_answers(new_access, new_refresh)) {
    SCOPED_TRACE(c.name);
    LoginRig rig;
    rig.install_opener("code=" + code + "&state=$state");
    rig.server().answer("/v1/oauth/token", 200, c.body);
    rig.start();

    ::testing::internal::CaptureStderr();
    rig.login();
    const LoginView after = rig.view();
    const std::string errors = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(after.login_error);
    EXPECT_TRUE(
        after.login_error->starts_with("Đổi mã đăng nhập thất bại: Phản hồi không đọc được: "))
        << *after.login_error;
    const auto exchanges = rig.requests_for("/v1/oauth/token");
    ASSERT_EQ(exchanges.size(), 1u);
    const std::string verifier = Json::parse(exchanges[0].body).at("code_verifier");
    const std::string shown = *after.login_error + "\n" +
                              to_compact(Json(rig.states_since_start())) + "\n" + errors +
                              testing::files_under(rig.harness().home().home());
    EXPECT_LT(testing::longest_piece(shown, {code, verifier, new_access, new_refresh}), 12U)
        << shown;
  }
}

// The profile request after the exchange carries only the new access token, but its answer must
// not show the refresh token issued with it either.
TEST(BrowserLogin, AProfileErrorShowsNoTokenOfTheExchange) {
  const std::string new_access = "sk-ant-oat01-Ge5Yt2Ju8Ki3Lo9Pa4Sd7Fg1";
  const std::string new_refresh = "newref-Tj2Fy7Ue4Ko9Ia1Zr6Cm8Sw3";
  LoginRig rig;
  rig.install_opener("code=the-code&state=$state");
  rig.server().answer("/v1/oauth/token", 200,
                      Json{{"access_token", new_access}, {"refresh_token", new_refresh}}.dump());
  rig.server().answer("/api/oauth/profile", 403,
                      "no profile for " + new_access + " / " + new_refresh);
  rig.start();

  rig.login();

  const LoginView after = rig.view();
  ASSERT_TRUE(after.login_error);
  EXPECT_EQ(*after.login_error, "Lỗi HTTP 403: no profile for \u2026 / \u2026");
}

TEST(BrowserLogin, CancelEndsThePendingLoginAndItsListener) {
  LoginRig rig;
  rig.install_opener(std::nullopt);  // the user never finishes in the browser
  rig.start();
  rig.app().spawn(start_login(rig.app()));
  ASSERT_TRUE(eventually([&] { return rig.opened().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return rig.view().logging_in; }));
  const int port = redirect_port(query_of(rig.opened()[0]).at("redirect_uri"));

  rig.app().spawn(cancel_login(rig.app()));
  rig.harness().settle();  // the completion task too: it ends once the listener has

  const LoginView after = rig.view();
  EXPECT_FALSE(after.logging_in);
  EXPECT_FALSE(after.session_port);
  EXPECT_FALSE(after.login_error);
  EXPECT_TRUE(rig.server().requests().empty());
  httplib::Client browser("127.0.0.1", port);
  EXPECT_FALSE(browser.Get("/callback?code=late&state=x")) << "the listener has gone";
  const auto states = rig.states_since_start();
  ASSERT_GE(states.size(), 3u) << "start, cancel, clean-up";
  EXPECT_EQ(states.back()["logging_in"], false);
  EXPECT_EQ(states[states.size() - 2]["logging_in"], false);
}

TEST(BrowserLogin, CancelWithNothingPendingOnlyPublishes) {
  LoginRig rig;
  rig.app().store.login_error = "earlier failure";
  rig.start();
  rig.app().spawn(cancel_login(rig.app()));
  rig.harness().settle();
  const auto states = rig.states_since_start();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["logging_in"], false);
  EXPECT_EQ(states[0]["login_error"], "earlier failure");
}

TEST(BrowserLogin, ALoginNobodyCompletesEndsAtTheListenersDeadline) {
  LoginRig rig;
  rig.install_opener(std::nullopt);
  rig.app().store.login_error = "earlier failure";
  rig.start();

  rig.login(300ms);

  const LoginView after = rig.view();
  EXPECT_FALSE(after.logging_in);
  EXPECT_FALSE(after.session_port);
  EXPECT_FALSE(after.login_error) << "cleared by the start, not set by the timeout";
  EXPECT_TRUE(rig.server().requests().empty());
}

TEST(BrowserLogin, ABrowserThatCannotBeOpenedEndsTheLogin) {
  LoginRig rig;
  const FakeCommands no_opener(false);  // PATH without any xdg-open
  rig.start();

  rig.login();

  const LoginView after = rig.view();
  ASSERT_TRUE(after.login_error);
  EXPECT_TRUE(after.login_error->starts_with("Không mở được trình duyệt: ")) << *after.login_error;
  EXPECT_FALSE(after.logging_in);
  EXPECT_FALSE(after.session_port);
  const auto states = rig.states_since_start();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["logging_in"], true);
  EXPECT_EQ(states[1]["logging_in"], false);
  EXPECT_EQ(states[1]["login_error"], *after.login_error);
}

// A login replaced by a second start_login may still end; it must not end the second one.
TEST(BrowserLogin, AnOlderLoginThatEndsLateLeavesTheNewerOnePending) {
  LoginRig rig;
  rig.install_opener(std::nullopt);
  rig.start();
  rig.app().spawn(start_login(rig.app()));
  ASSERT_TRUE(eventually([&] { return rig.opened().size() == 1; }));
  rig.app().spawn(start_login(rig.app()));
  ASSERT_TRUE(eventually([&] { return rig.opened().size() == 2; }));
  const auto first = query_of(rig.opened()[0]);
  const auto second = query_of(rig.opened()[1]);
  ASSERT_TRUE(eventually(
      [&] { return rig.view().session_port == redirect_port(second.at("redirect_uri")); }));

  httplib::Client first_browser("127.0.0.1", redirect_port(first.at("redirect_uri")));
  ASSERT_TRUE(first_browser.Get("/callback?error=access_denied"));
  ASSERT_TRUE(eventually([&] { return rig.view().login_error.has_value(); }));
  LoginView during = rig.view();
  EXPECT_EQ(during.login_error, "Claude từ chối đăng nhập: access_denied");
  EXPECT_TRUE(during.logging_in);
  EXPECT_EQ(during.session_port, redirect_port(second.at("redirect_uri")));

  httplib::Client second_browser("127.0.0.1", redirect_port(second.at("redirect_uri")));
  ASSERT_TRUE(second_browser.Get("/callback?code=abc&state=" + second.at("state")));
  rig.harness().settle();
  const LoginView after = rig.view();
  EXPECT_FALSE(after.logging_in);
  EXPECT_FALSE(after.session_port);
  ASSERT_EQ(after.accounts.size(), 1u);
  EXPECT_EQ(after.accounts[0].id, kUuid);
}

// The bridge commands answer null at once; the login's outcome reaches the page by publishing.
TEST(BrowserLogin, PagesStartAndCancelTheLogin) {
  LoginRig rig;
  rig.install_opener(std::nullopt);
  rig.start();
  const auto started = rig.harness().invoke("start_login");
  ASSERT_TRUE(started.ok()) << started.error().text;
  EXPECT_EQ(*started, Json(nullptr));
  EXPECT_TRUE(eventually([&] { return rig.opened().size() == 1; }));
  EXPECT_TRUE(rig.view().logging_in);
  const auto cancelled = rig.harness().invoke("cancel_login", "{}", "popup");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error().text;
  EXPECT_EQ(*cancelled, Json(nullptr));
  rig.harness().settle();
  EXPECT_FALSE(rig.view().logging_in);
}

TEST(LoginState, MatchesOnlyTheSameBytes) {
  const std::string expected = "0123456789abcdefghijklmnopqrstuv";
  struct Case {
    std::optional<std::string> received;
    bool matches;
  };
  for (const auto& [received, matches] : std::vector<Case>{
           {expected, true},
           {std::nullopt, false},
           {"", false},
           {"0123456789abcdefghijklmnopqrstuV", false},
           {"x123456789abcdefghijklmnopqrstuv", false},
           {"0123456789abcdefghijklmnopqrstu", false},
           {expected + "v", false},
       }) {
    EXPECT_EQ(login_state_matches(received, expected), matches) << received.value_or("<none>");
  }
}

TEST(LoginRedirect, NamesTheListenersPort) {
  EXPECT_EQ(login_redirect_uri(41234), "http://localhost:41234/callback");
}

}  // namespace
}  // namespace velmora

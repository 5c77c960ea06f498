#pragma once

// The application on the in-memory desktop, wired to one loopback server that stands in for
// every provider, with the command-line sign-ins of a temporary home, a stand-in for the macOS
// keychain tool and a wall clock the test sets. Each provider path answers per access token, so
// several accounts can be told apart by what they send.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/http_client.hpp"
#include "store/records.hpp"
#include "support/app_harness.hpp"
#include "support/env_guard.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"

namespace velmora::testing {

// The paths the provider requests use on the loopback server.
inline constexpr const char* kProfilePath = "/api/oauth/profile";
inline constexpr const char* kUsagePath = "/api/oauth/usage";
inline constexpr const char* kTokenPath = "/v1/oauth/token";
inline constexpr const char* kCodexUsagePath = "/backend-api/codex/usage";
inline constexpr const char* kClaudeStatusPath = "/claude-status/api/v2/status.json";
inline constexpr const char* kCodexStatusPath = "/codex-status/api/v2/status.json";

struct ScriptedAnswer {
  int status = 200;
  std::string body;
};

// A JWT whose payload holds only `exp`, as a Codex access token carries its expiry.
std::string jwt_with_exp(std::int64_t exp);

// A Claude usage answer whose 5-hour window is `percent` used.
std::string claude_usage_at(double percent);

class ProviderWorld {
 public:
  // The wall clock starts at this many unix seconds.
  static constexpr std::int64_t kStartSecs = 1'800'000'000;

  ProviderWorld();
  ProviderWorld(const ProviderWorld&) = delete;
  ProviderWorld& operator=(const ProviderWorld&) = delete;

  AppHarness& harness() { return harness_; }
  App& app() { return harness_.app(); }
  LoopbackServer& server() { return server_; }
  const TestHome& home() const { return harness_.home(); }
  std::int64_t now_secs() { return harness_.clock().now() / 1000; }
  void advance_secs(std::int64_t secs) { harness_.clock().advance(secs * 1000); }

  // Scripts the answer to requests for `path` that carry `token` as their bearer token (the
  // token endpoint: the refresh token of the body). A request without an answer gets 500.
  void answer(const std::string& path, const std::string& token, int status, std::string body);
  // Runs on the server's thread before each scripted answer is given, without the world's lock:
  // to hold a request back, or to let the clock move while it is under way.
  void set_request_hook(std::function<void(const httplib::Request&)> hook);
  // Requests for `path` with `token`, in the order they came.
  std::vector<RecordedRequest> requests(const std::string& path, const std::string& token) const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  // The bearer tokens of the requests for `path`, in order.
  std::vector<std::string> tokens_sent(const std::string& path) const;

  // Accounts, before the start.
  void add_account(Account account);
  // A browser-signed-in account with its tokens in the vault.
  void add_browser_account(const std::string& id, const std::string& email, Tokens tokens);

  // Sign-ins on the machine. Each gives its credential source string.
  std::string claude_code_file(const std::string& token, std::int64_t expires_at_secs);
  std::string claude_code_keychain(const std::string& service, const std::string& token,
                                   std::int64_t expires_at_secs);
  std::string codex_file(const std::string& token, const std::string& account_id);
  // Calls of the keychain tool, one line each, arguments joined by "|".
  std::vector<std::string> keychain_calls() const;

  // `date` prints this day; none: it fails.
  void set_today(const std::optional<std::string>& day);

  // Takes the Store's lock on a task and runs `work` on the Store.
  void with_store(const std::function<void(Store&)>& work);
  AccountRuntime runtime(const std::string& id);

  // A profile answer for the account.
  static std::string profile(const std::string& uuid, const std::string& email);
  // A Codex usage answer.
  static std::string codex_usage(const std::string& account_id, const std::string& email,
                                 double percent);

 private:
  void write_keychain_tool();

  EnvGuard claude_config_{"CLAUDE_CONFIG_DIR", std::nullopt};
  EnvGuard codex_home_{"CODEX_HOME", std::nullopt};
  TempDir tools_;
  FakeCommands commands_;
  LoopbackServer server_;
  HttpClient client_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, ScriptedAnswer> answers_;
  std::function<void(const httplib::Request&)> hook_;
  LoopbackServer::Handler dispatch_;
  std::vector<std::string> keychain_services_;
  // Last, so that the application ends before the server and the client it calls go.
  AppHarness harness_;
};

}  // namespace velmora::testing

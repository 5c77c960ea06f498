#include "shell/selftest.hpp"

#include <cstdint>
#include <iostream>
#include <optional>
#include <utility>

#include "api/claude_requests.hpp"
#include "api/codex_usage.hpp"
#include "base/clock.hpp"
#include "login/browser_login.hpp"
#include "login/callback_server.hpp"
#include "login/pkce.hpp"
#include "shell/selftest_lines.hpp"
#include "signins/codex_signins.hpp"
#include "store/vault.hpp"

namespace velmora {

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kAuthUrlCheckPort = 12345;
// Time for the listener to notice its cancel flag before the vault check goes on.
constexpr auto kListenerStopWait = 300ms;

// Writes the report line by line and counts the failed checks.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}

  void line(const std::string& text) {
    out_ << text << '\n';
    out_.flush();
  }
  void check(std::string_view name, const CheckResult& result) {
    if (!result.passed) {
      ++failures_;
    }
    line(check_line(name, result));
  }
  bool passed() const { return failures_ == 0; }

 private:
  std::ostream& out_;
  std::uint32_t failures_ = 0;
};

Task<> check_claude_code(const SelftestServices& services, Report& report) {
  report.line("CC sources: " + debug_list(list_claude_code_sources(services.security_program)));
  for (const ClaudeCodeCred& cred : discover_claude_code(services.security_program)) {
    // The usage request goes out even when the profile failed: the line names both outcomes.
    const auto profile = co_await request_claude_profile(services.http, cred.access_token);
    const auto usage = co_await request_claude_usage(services.http, cred.access_token);
    report.check("CLAUDE_CODE", claude_code_check(cred.source, profile, usage));
  }
}

Task<> check_codex(const SelftestServices& services, Report& report) {
  report.line("Codex sources: " + debug_list(list_codex_sources()));
  for (const CodexCred& cred : discover_codex()) {
    const auto usage =
        co_await request_codex_usage(services.http, cred.access_token, cred.account_id);
    report.check("CODEX", codex_check(cred.source, usage));
  }
}

void check_auth_url(const SelftestServices& services, Report& report) {
  const Endpoints& endpoints = services.http.endpoints();
  const std::string address =
      authorize_url(pkce_new(), login_redirect_uri(kAuthUrlCheckPort),
                    endpoints.claude_authorize_url, endpoints.oauth_client_id);
  report.check("AUTH_URL", auth_url_check(address, endpoints.oauth_client_id));
}

Task<> check_callback_server(const SelftestServices& services, Report& report) {
  auto [sender, receiver] = make_outcome_channel<CallbackOutcome>();
  const auto server = start_callback_server(std::move(sender));
  if (!server) {
    report.check("CALLBACK_SERVER", {false, server.error().text});
    co_return;
  }
  // A client of its own with default settings: no time limit, no user agent. Its answer, or
  // its failure, tells nothing; the outcome on the channel does.
  const HttpClient own_client(Endpoints{}, std::chrono::milliseconds(0));
  HttpRequest request;
  request.url =
      "http://localhost:" + std::to_string(server->port) + "/callback?code=SELFTEST&state=xyz";
  request.headers.emplace_back("user-agent", "");
  (void)co_await own_client.send(request);
  // The self-test is the only task of its run, so it may hold its worker for the wait.
  const auto outcome = receiver.receive_for(services.callback_wait);
  report.check("CALLBACK_SERVER", callback_check(outcome));
  server->cancel->store(true);
  co_await sleep_for(kListenerStopWait);
}

void check_vault(const SelftestServices& services, Report& report) {
  CredentialStore& credentials = services.credentials;
  const std::string name = "selftest-" + std::to_string(now_secs());
  const Status written = vault_write(credentials, name, Tokens{"a", "r", 1});
  const auto read = vault_read(credentials, name);
  vault_delete(credentials, name);
  // A delete that failed shows here: the item is still found.
  const bool passed = written && read && read->refresh == "r" && !vault_read(credentials, name);
  report.check("VAULT", {passed, debug_status(written)});
}

}  // namespace

Task<bool> write_selftest_report(SelftestServices services, std::ostream& out) {
  Report report(out);
  co_await check_claude_code(services, report);
  co_await check_codex(services, report);
  check_auth_url(services, report);
  co_await check_callback_server(services, report);
  check_vault(services, report);
  report.line(std::string("SELFTEST ") + (report.passed() ? "OK" : "FAILED"));
  co_return report.passed();
}

Task<> run_selftest(App& app) {
  // Built before the co_await: GCC 12 may destroy a temporary of a co_await expression twice.
  SelftestServices services{app.http(), app.framework.credential_store(), app.security_program};
  const bool passed = co_await write_selftest_report(std::move(services), std::cout);
  app.framework.request_exit(passed ? 0 : 1);
}

}  // namespace velmora

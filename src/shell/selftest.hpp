#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "api/http_client.hpp"
#include "app/app.hpp"
#include "base/async.hpp"
#include "platform/credential_store.hpp"
#include "signins/claude_code_signins.hpp"

namespace velmora {

// What the self-test's checks reach.
struct SelftestServices {
  const HttpClient& http;        // the provider requests; its endpoints name the authorize page
  CredentialStore& credentials;  // the vault check writes, reads and deletes one item here
  std::string security_program = std::string(kSecurityProgram);
  // How long the callback check waits for the listener's outcome after its request.
  std::chrono::steady_clock::duration callback_wait = std::chrono::seconds(5);
};

// Checks the Claude Code and Codex sign-ins with their usage requests, the authorize address,
// the callback listener and the vault, one after the other. Writes the report to `out`, each
// line as soon as it is complete: the two source lists with a check line per readable sign-in,
// the AUTH_URL, CALLBACK_SERVER and VAULT lines, and "SELFTEST OK" or "SELFTEST FAILED". True
// when no check failed.
Task<bool> write_selftest_report(SelftestServices services, std::ostream& out);

// The `--selftest` run: the report on standard output, then the framework's exit with 0, or 1
// when a check failed.
Task<> run_selftest(App& app);

}  // namespace velmora

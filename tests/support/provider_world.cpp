/*
 * A scripted provider world on one loopback server, with the application under an AppHarness. The
 * constructor points the app's HTTP client at loopback endpoints, sets the clock, aims the
 * keychain program at a shell script in a tools folder, and fakes a date command. Answers for the
 * profile, usage, token and Codex usage paths are keyed by path and by the request's key, so each
 * account gets its own reply. Any pair without a script gets 500, and the two status pages have
 * fixed answers. Helpers write credential files and keychain items, read back recorded requests
 * and keychain calls, and inspect the Store under its lock.
 */
#include "support/provider_world.hpp"

#include <sodium.h>

#include <filesystem>
#include <sstream>

#include "base/json.hpp"
#include "store/vault.hpp"
#include "support/provider_endpoints.hpp"

namespace velmora::testing {

namespace {

// The bearer token of a request; for the token endpoint, the refresh token of its body.
std::string key_of(const httplib::Request& request) {
  if (request.path == kTokenPath) {
    // Parsing without exceptions turns bad JSON into a non-object, giving ""; a body of
    // {"refresh_token":"r1"} gives "r1".
    const auto body = Json::parse(request.body, nullptr, false);
    return body.is_object() ? body.value("refresh_token", "") : "";
  }
  const std::string authorization = request.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // "Bearer abc" gives "abc"; a missing header or another scheme gives "".
  return authorization.starts_with(prefix) ? authorization.substr(prefix.size()) : "";
}

std::string key_of(const RecordedRequest& request) {
  // Recorded requests are copied into an httplib::Request so both kinds share one key rule.
  httplib::Request copy;
  copy.path = request.path;
  copy.body = request.body;
  copy.headers = request.headers;
  return key_of(copy);
}

std::string credentials_text(const std::string& token, std::int64_t expires_at_secs) {
  // expiresAt is in milliseconds: 5 seconds gives 5000.
  return R"({"claudeAiOauth":{"accessToken":")" + token +
         R"(","refreshToken":"never-read","expiresAt":)" + std::to_string(expires_at_secs * 1000) +
         "}}";
}

}  // namespace

std::string jwt_with_exp(std::int64_t exp) {
  // For exp = 5 the middle segment is the unpadded URL-safe base64 of {"exp":5}; the first and
  // last segments are fixed.
  const std::string payload = R"({"exp":)" + std::to_string(exp) + "}";
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string encoded(sodium_base64_ENCODED_LEN(payload.size(), kVariant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                    kVariant);
  // The encoded length counts a terminating NUL, which the resize cuts off.
  encoded.resize(encoded.find('\0'));
  return "eyJhbGciOiJSUzI1NiJ9." + encoded + ".c2ln";
}

std::string claude_usage_at(double percent) {
  // The percent becomes five_hour.utilization: 42.5 gives {"five_hour":{"utilization":42.5,...}}.
  return Json{
      {"five_hour", {{"utilization", percent}, {"resets_at", "2026-12-12T20:59:59.000000+00:00"}}}}
      .dump();
}

ProviderWorld::ProviderWorld() : client_(loopback_endpoints(server_)) {
  // The clock counts milliseconds, so the start in seconds is multiplied by 1000.
  harness_.clock().set(kStartSecs * 1000);
  app().http_client = &client_;
  app().security_program = (tools_.path() / "security").string();
  write_keychain_tool();
  set_today("2026-12-12");

  dispatch_ = [this](const httplib::Request& request, httplib::Response& response) {
    std::function<void(const httplib::Request&)> hook;
    {
      std::lock_guard hold(mutex_);
      // The hook is copied under the lock and run without it, so it may call answer or
      // set_request_hook without deadlocking.
      hook = hook_;
    }
    if (hook) {
      hook(request);
    }
    std::lock_guard hold(mutex_);
    const auto found = answers_.find({request.path, key_of(request)});
    if (found == answers_.end()) {
      // A text body marks the unscripted request plainly in failure output.
      response.status = 500;
      response.set_content("no scripted answer", "text/plain");
      return;
    }
    response.status = found->second.status;
    response.set_content(found->second.body, "application/json");
  };
  // All four paths share dispatch_, which tells accounts apart by the key of each request.
  for (const char* path : {kProfilePath, kUsagePath, kTokenPath, kCodexUsagePath}) {
    server_.handle(path, dispatch_);
  }
  server_.answer(kClaudeStatusPath, 200,
                 R"({"status":{"indicator":"minor","description":"Partially Degraded Service"}})");
  server_.answer(kCodexStatusPath, 200,
                 R"({"status":{"indicator":"none","description":"All Systems Operational"}})");
}

void ProviderWorld::answer(const std::string& path, const std::string& token, int status,
                           std::string body) {
  {
    std::lock_guard hold(mutex_);
    // A second answer for the same path and key replaces the first.
    answers_[{path, token}] = ScriptedAnswer{status, std::move(body)};
  }
  // Registering again routes paths beyond the four fixed ones through dispatch_ too.
  server_.handle(path, dispatch_);
}

void ProviderWorld::set_request_hook(std::function<void(const httplib::Request&)> hook) {
  std::lock_guard hold(mutex_);
  hook_ = std::move(hook);
}

std::vector<RecordedRequest> ProviderWorld::requests(const std::string& path,
                                                     const std::string& token) const {
  std::vector<RecordedRequest> found;
  for (auto& request : server_.requests()) {
    // A path with an empty token matches only requests that carry no key.
    if (request.path == path && key_of(request) == token) {
      found.push_back(std::move(request));
    }
  }
  return found;
}

std::vector<RecordedRequest> ProviderWorld::requests(const std::string& path) const {
  std::vector<RecordedRequest> found;
  for (auto& request : server_.requests()) {
    if (request.path == path) {
      found.push_back(std::move(request));
    }
  }
  return found;
}

std::vector<std::string> ProviderWorld::tokens_sent(const std::string& path) const {
  std::vector<std::string> tokens;
  for (const auto& request : requests(path)) {
    // Tokens come in arrival order, with "" for requests that had no key.
    tokens.push_back(key_of(request));
  }
  return tokens;
}

void ProviderWorld::add_account(Account account) {
  app().store.accounts.push_back(std::move(account));
}

void ProviderWorld::add_browser_account(const std::string& id, const std::string& email,
                                        Tokens tokens) {
  add_account(
      {id, email, "Org of " + email, "org-" + id, std::nullopt, Provider::Claude, std::nullopt});
  // ASSERT_TRUE returns from this function only; the caller runs on after a failed vault write.
  ASSERT_TRUE(vault_write(harness_.desktop().credential_store(), id, tokens).ok());
}

std::string ProviderWorld::claude_code_file(const std::string& token,
                                            std::int64_t expires_at_secs) {
  const auto path = home().home() / ".claude" / ".credentials.json";
  write_text(path, credentials_text(token, expires_at_secs));
  // The "file:" prefix and path form the account's credential source.
  return "file:" + path.string();
}

std::string ProviderWorld::claude_code_keychain(const std::string& service,
                                                const std::string& token,
                                                std::int64_t expires_at_secs) {
  write_text(tools_.path() / "items" / (service + ".json"),
             credentials_text(token, expires_at_secs));
  // The dump is rebuilt with every service added so far, so dump-keychain lists each of them as a
  // separate entry.
  keychain_services_.push_back(service);
  std::string dump;
  for (const auto& name : keychain_services_) {
    dump +=
        "keychain: \"/Users/lan/Library/Keychains/login.keychain-db\"\nattributes:\n"
        "    \"svce\"<blob>=\"" +
        name + "\"\n";
  }
  write_text(tools_.path() / "dump.txt", dump);
  return "keychain:" + service;
}

std::string ProviderWorld::codex_file(const std::string& token, const std::string& account_id) {
  const auto path = home().home() / ".codex" / "auth.json";
  Json auth{{"tokens", {{"access_token", token}, {"refresh_token", "never-read"}}}};
  if (!account_id.empty()) {
    auth["tokens"]["account_id"] = account_id;
  }
  write_text(path, auth.dump(2));
  return "file:" + path.string();
}

std::vector<std::string> ProviderWorld::keychain_calls() const {
  std::vector<std::string> calls;
  // Each line is one call of the script, its arguments joined by '|'; a missing calls file gives
  // an empty list.
  std::istringstream lines(read_file(tools_.path() / "calls").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    calls.push_back(line);
  }
  return calls;
}

void ProviderWorld::set_today(const std::optional<std::string>& day) {
  // With no day, the date command fails with status 1.
  commands_.add("date", day ? "echo " + *day : std::string("exit 1"));
}

void ProviderWorld::with_store(const std::function<void(Store&)>& work) {
  // The work runs as a task that holds store.mutex, so it never sees the Store halfway through
  // another task's change.
  auto task = [](Store& store, const std::function<void(Store&)>& inner) -> Task<> {
    auto lock = co_await store.mutex.lock();
    inner(store);
  };
  app().runtime.run(task(app().store, work));
}

AccountRuntime ProviderWorld::runtime(const std::string& id) {
  AccountRuntime found;
  // found is read as soon as with_store returns.
  with_store([&](Store& store) { found = store.runtime(id); });
  return found;
}

std::string ProviderWorld::profile(const std::string& uuid, const std::string& email) {
  return Json{{"account", {{"uuid", uuid}, {"email", email}}},
              {"organization", {{"uuid", "org-" + uuid}, {"name", "Org of " + email}}}}
      .dump();
}

std::string ProviderWorld::codex_usage(const std::string& account_id, const std::string& email,
                                       double percent) {
  Json usage{
      {"plan_type", "plus"},
      {"email", email},
      {"rate_limit",
       {{"primary_window",
         {{"used_percent", percent}, {"limit_window_seconds", 18000}, {"reset_at", 1800003600}}}}}};
  // An empty account_id leaves the field out, as with codex_file.
  if (!account_id.empty()) {
    usage["account_id"] = account_id;
  }
  return usage.dump();
}

void ProviderWorld::write_keychain_tool() {
  const auto program = tools_.path() / "security";
  // The script appends its arguments to calls and prints dump.txt for dump-keychain. For
  // find-generic-password -s SERVICE -w it prints items/SERVICE.json. Any other call exits 44.
  write_text(program,
             "#!/bin/sh\n"
             "d=\"$(dirname \"$0\")\"\n"
             "(IFS='|'; echo \"$*\") >> \"$d/calls\"\n"
             "if [ \"$1\" = dump-keychain ] && [ -f \"$d/dump.txt\" ]; then\n"
             "  cat \"$d/dump.txt\"; exit 0; fi\n"
             "if [ \"$1\" = find-generic-password ] && [ \"$2\" = -s ] && [ \"$4\" = -w ] "
             "&& [ -f \"$d/items/$3.json\" ]; then\n"
             "  cat \"$d/items/$3.json\"; echo; exit 0; fi\n"
             "exit 44\n");
  // owner_all replaces the mode bits, making the script executable by its owner only.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

}  // namespace velmora::testing

#include "accounts/candidates.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "accounts/refresh_account.hpp"
#include "api/claude_requests.hpp"
#include "api/codex_usage.hpp"
#include "app/publish.hpp"
#include "base/json_values.hpp"
#include "signins/claude_code_signins.hpp"
#include "signins/codex_signins.hpp"
#include "store/account_files.hpp"
#include "store/vault.hpp"

namespace velmora {

namespace {

constexpr std::string_view kCodexProvider = "codex";
constexpr std::string_view kCodexUnreadableText = "Không đọc được phiên Codex này.";
constexpr std::string_view kClaudeCodeUnreadableText = "Không đọc được phiên Claude Code này.";

// What the scan compares every sign-in with, copied once at its start.
struct KnownAccounts {
  std::vector<std::string> ids;
  std::vector<std::string> sources;

  bool has_id(const std::string& id) const {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  bool has_source(const std::string& source) const {
    return std::find(sources.begin(), sources.end(), source) != sources.end();
  }
};

Task<KnownAccounts> known_accounts(Store& store) {
  KnownAccounts known;
  auto lock = co_await store.mutex.lock();
  for (const Account& account : store.accounts) {
    known.ids.push_back(account.id);
    if (account.claude_code_source) {
      known.sources.push_back(*account.claude_code_source);
    } else if (account.codex_source) {
      known.sources.push_back(*account.codex_source);
    }
  }
  co_return known;
}

bool has_candidate(const std::vector<Candidate>& found, Provider provider,
                   const std::string& email) {
  return std::any_of(found.begin(), found.end(), [&](const Candidate& candidate) {
    return candidate.provider == provider && candidate.email == email;
  });
}

// The email of a Codex usage answer, empty when it gives none as a text.
std::string codex_email(const Json& usage) {
  return json_text(json_member(usage, "email")).value_or(std::string());
}

// The sign-ins of Codex as they read at `now`: the fallback expiry of a token without one
// counts from the same clock as the comparison.
std::vector<CodexCred> codex_signins(std::int64_t now) {
  std::vector<CodexCred> creds;
  for (const auto& source : list_codex_sources()) {
    if (auto cred = read_codex_source(source, now)) {
      creds.push_back(std::move(*cred));
    }
  }
  return creds;
}

Task<Result<Account>> claude_code_account(App& app, std::string source) {
  const auto cred = read_claude_code_source(source, app.security_program);
  if (!cred) {
    co_return fail(std::string(kClaudeCodeUnreadableText));
  }
  const auto profile = co_await request_claude_profile(app.http(), cred->access_token);
  if (!profile) {
    co_return fail(api_error_text(profile.error()));
  }
  Account account;
  account.id = profile->account_uuid;
  account.email = profile->email;
  account.org_name = profile->org_name;
  account.org_uuid = profile->org_uuid;
  account.claude_code_source = std::move(source);
  account.provider = Provider::Claude;
  co_return account;
}

Task<Result<Account>> codex_account(App& app, std::string source) {
  const auto cred = read_codex_source(source, app.now_secs());
  if (!cred) {
    co_return fail(std::string(kCodexUnreadableText));
  }
  const auto usage = co_await request_codex_usage(app.http(), cred->access_token, cred->account_id);
  if (!usage) {
    co_return fail(api_error_text(usage.error()));
  }
  Account account;
  account.id = codex_account_id(*usage);
  account.email = codex_email(*usage);
  account.org_name = codex_plan_label(*usage);
  account.org_uuid = cred->account_id;
  account.provider = Provider::Codex;
  account.codex_source = std::move(source);
  co_return account;
}

void drop_candidates_from(std::vector<Candidate>& candidates, const std::string& source) {
  std::erase_if(candidates, [&](const Candidate& candidate) { return candidate.source == source; });
}

// The account a sign-in makes: a Codex one only for exactly "codex", else a Claude Code one.
Task<Result<Account>> signin_account(App& app, const std::string& provider, std::string source) {
  if (provider == kCodexProvider) {
    return codex_account(app, std::move(source));
  }
  return claude_code_account(app, std::move(source));
}

Task<> adopt(App& app, Account account, std::string source) {
  const std::string id = account.id;
  {
    auto lock = co_await app.store.mutex.lock();
    upsert_account(app.store.accounts, std::move(account));
  }
  {
    auto lock = co_await app.store.mutex.lock();
    drop_candidates_from(app.store.candidates, source);
  }
  co_await refresh_account(app, id);
  co_await publish(app.store, app.framework);
}

}  // namespace

Task<> discover_candidates(App& app) {
  const std::int64_t now = app.now_secs();
  const KnownAccounts known = co_await known_accounts(app.store);
  std::vector<Candidate> found;

  for (const ClaudeCodeCred& cred : discover_claude_code(app.security_program)) {
    if (cred.expires_at <= now || known.has_source(cred.source)) {
      continue;
    }
    const auto profile = co_await request_claude_profile(app.http(), cred.access_token);
    if (!profile || known.has_id(profile->account_uuid) ||
        has_candidate(found, Provider::Claude, profile->email)) {
      continue;
    }
    found.push_back(Candidate{Provider::Claude, cred.source, profile->email});
  }

  for (const CodexCred& cred : codex_signins(now)) {
    if (cred.expires_at <= now || known.has_source(cred.source)) {
      continue;
    }
    const auto usage = co_await request_codex_usage(app.http(), cred.access_token, cred.account_id);
    if (!usage || known.has_id(codex_account_id(*usage))) {
      continue;
    }
    std::string email = codex_email(*usage);
    if (has_candidate(found, Provider::Codex, email)) {
      continue;
    }
    found.push_back(Candidate{Provider::Codex, cred.source, std::move(email)});
  }

  auto lock = co_await app.store.mutex.lock();
  app.store.candidates = std::move(found);
}

Task<Status> add_candidate(App& app, std::string provider, std::string source) {
  auto made = co_await signin_account(app, provider, source);
  if (!made) {
    co_return made.error();
  }
  co_await adopt(app, std::move(made).value(), std::move(source));
  co_return Status();
}

Task<> remove_account(App& app, std::string id) {
  {
    auto lock = co_await app.store.mutex.lock();
    std::erase_if(app.store.accounts, [&](const Account& account) { return account.id == id; });
    app.store.runtime_by_id.erase(id);
    save_accounts(app.store.accounts);
  }
  vault_delete(app.framework.credential_store(), id);
  co_await discover_candidates(app);
  co_await publish(app.store, app.framework);
}

}  // namespace velmora

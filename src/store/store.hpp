#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async.hpp"
#include "store/records.hpp"

namespace velmora {

// The whole runtime state of the application. One instance lives for the whole process; every
// field is read and changed only while `mutex` is held, and only by tasks (never by the main
// thread). Sections stay short: no request, child process, keychain call or notification runs
// under the lock.
struct Store {
  std::optional<std::int64_t> last_update;
  std::vector<Account> accounts;
  std::vector<Candidate> candidates;
  ProviderStatus status_claude;
  ProviderStatus status_codex;
  std::optional<std::string> login_error;
  std::optional<std::string> update_version;
  Settings settings;
  std::unordered_map<std::string, AccountRuntime> runtime_by_id;
  std::optional<LoginSession> login_session;
  bool logging_in = false;

  AsyncMutex mutex;

  // Under the lock: the account's runtime entry, or the empty one when it has none (nothing is
  // inserted).
  AccountRuntime runtime(const std::string& id) const;
  // Under the lock: the entry to change, created empty on first use.
  AccountRuntime& runtime_mut(const std::string& id);
  // Under the lock: the first account with this id, compared byte for byte.
  const Account* account(const std::string& id) const;
};

// Takes the lock, copies the first account whose id equals `id`, and releases the lock.
Task<std::optional<Account>> find_account(Store& store, std::string id);

}  // namespace velmora

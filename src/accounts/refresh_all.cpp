#include "accounts/refresh_all.hpp"

#include <optional>
#include <string>
#include <vector>

#include "accounts/candidates.hpp"
#include "accounts/refresh_account.hpp"
#include "api/status_page.hpp"
#include "app/publish.hpp"
#include "store/history.hpp"

namespace velmora {

namespace {

Task<std::vector<std::string>> account_ids(Store& store) {
  std::vector<std::string> ids;
  auto lock = co_await store.mutex.lock();
  ids.reserve(store.accounts.size());
  for (const Account& account : store.accounts) {
    ids.push_back(account.id);
  }
  co_return ids;
}

}  // namespace

Task<> refresh_all(App& app) {
  // Accounts added during the pass wait for the next one; removed ones are still visited.
  std::vector<std::string> ids = co_await account_ids(app.store);
  for (std::string& id : ids) {
    co_await refresh_account(app, std::move(id));
  }
  co_await discover_candidates(app);

  const HttpClient& client = app.http();
  ProviderStatus claude = co_await fetch_status(client, client.endpoints().claude_status_url);
  ProviderStatus codex = co_await fetch_status(client, client.endpoints().codex_status_url);
  // The child process runs before the lock is taken.
  const std::optional<std::string> day = today();

  double peak = 0.0;
  {
    auto lock = co_await app.store.mutex.lock();
    app.store.status_claude = std::move(claude);
    app.store.status_codex = std::move(codex);
    app.store.last_update = app.now_secs();
    if (day) {
      peak = peak_percent(app.store);
    }
  }
  if (day) {
    app.history.record_peak(*day, peak);
  }
  co_await publish(app.store, app.framework);
}

}  // namespace velmora

/*
 * Builds the snapshot under the Store's async lock: one object per account, joining its stored
 * record with its runtime state, and the login candidates. It adds login progress, autostart,
 * settings, both provider statuses and the update version. Absent optional values become JSON null
 * rather than being left out, so each key named here is present in every snapshot.
 */
#include "app/snapshot.hpp"

namespace velmora {

namespace {

Json optional_text(const std::optional<std::string>& text) {
  // An empty optional becomes null, not an empty string.
  return text ? Json(*text) : Json(nullptr);
}

Json account_object(const Account& account, const AccountRuntime& runtime) {
  // `from_claude_code` says only whether a Claude Code source exists; the source itself stays out.
  return Json{
      {"id", account.id},
      {"email", account.email},
      {"org_name", account.org_name},
      {"provider", provider_name(account.provider)},
      {"from_claude_code", account.claude_code_source.has_value()},
      {"usage", runtime.usage ? *runtime.usage : Json(nullptr)},
      {"error", optional_text(runtime.error)},
      {"message", optional_text(runtime.message)},
      {"claiming", runtime.claiming},
  };
}

Json status_object(const ProviderStatus& status) {
  return Json{{"indicator", status.indicator}, {"description", status.description}};
}

}  // namespace

Task<StateSnapshot> snapshot(Store& store, LaunchAtLogin& launch_at_login) {
  // The guard lives until the coroutine ends, so the launch-at-login query below also runs under
  // the lock.
  auto guard = co_await store.mutex.lock();
  Json accounts = Json::array();
  for (const Account& account : store.accounts) {
    accounts.push_back(account_object(account, store.runtime(account.id)));
  }
  Json candidates = Json::array();
  for (const Candidate& candidate : store.candidates) {
    candidates.push_back(Json{{"provider", provider_name(candidate.provider)},
                              {"source", candidate.source},
                              {"email", candidate.email}});
  }
  // A failed query counts as off: `autostart` is true only when the call succeeds and reports it
  // enabled.
  const auto autostart = launch_at_login.is_enabled();
  StateSnapshot state{
      {"accounts", std::move(accounts)},
      {"candidates", std::move(candidates)},
      {"logging_in", store.logging_in},
      {"login_error", optional_text(store.login_error)},
      {"last_update", store.last_update ? Json(*store.last_update) : Json(nullptr)},
      {"autostart", autostart.ok() && *autostart},
      // The record, written in field order elsewhere, is a free-form object here: keys sorted.
      {"settings", Json(to_json(store.settings))},
      {"status", Json{{"claude", status_object(store.status_claude)},
                      {"codex", status_object(store.status_codex)}}},
      {"update_version", optional_text(store.update_version)},
  };
  // The guard is released when the coroutine finishes, after the snapshot is complete.
  co_return state;
}

}  // namespace velmora

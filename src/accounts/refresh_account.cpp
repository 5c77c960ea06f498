#include "accounts/refresh_account.hpp"

#include <optional>
#include <utility>

#include "accounts/alerts.hpp"
#include "accounts/claude_call.hpp"
#include "api/claude_requests.hpp"
#include "api/claude_usage.hpp"
#include "api/codex_usage.hpp"
#include "bundle/identity.hpp"
#include "signins/codex_signins.hpp"

namespace velmora {

namespace {

constexpr std::string_view kCodexGoneText = "Không còn phiên Codex trên máy.";
constexpr std::string_view kCodexExpiredText =
    "Token Codex đã hết hạn. Mở Codex một lần để nó tự làm mới.";
constexpr std::uint16_t kTooManyRequests = 429;

Task<bool> backing_off(Store& store, const std::string& id, std::int64_t now) {
  auto lock = co_await store.mutex.lock();
  const auto entry = store.runtime_by_id.find(id);
  co_return entry != store.runtime_by_id.end() && entry->second.backoff_until > now;
}

// The usage view of a Codex account, fetched with its sign-in. The sign-in is read again at every
// refresh and never refreshed here: an expired token fails without a request.
Task<ApiResult<Json>> fetch_codex_usage_view(App& app, Account account) {
  const auto cred = account.codex_source ? read_codex_source(*account.codex_source, app.now_secs())
                                         : std::nullopt;
  if (!cred) {
    co_return other_error(std::string(kCodexGoneText));
  }
  if (cred->expires_at < app.now_secs()) {
    co_return other_error(std::string(kCodexExpiredText));
  }
  auto answer = co_await request_codex_usage(app.http(), cred->access_token, cred->account_id);
  if (!answer) {
    co_return answer.error();
  }
  co_return read_codex_usage(*answer);
}

// The usage view of a Claude account, fetched with a usable token (refreshed once when refused).
Task<ApiResult<Json>> fetch_claude_usage_view(App& app, std::string id) {
  const HttpClient& client = app.http();
  ClaudeCall request = [&client](std::string token) {
    return request_claude_usage(client, std::move(token));
  };
  auto answer = co_await call_with_fresh_token(app, std::move(id), std::move(request));
  if (!answer) {
    co_return answer.error();
  }
  co_return read_claude_usage(*answer);
}

}  // namespace

Task<> refresh_account(App& app, std::string id) {
  const std::int64_t started = app.now_secs();
  if (co_await backing_off(app.store, id, started)) {
    co_return;
  }

  const auto account = co_await find_account(app.store, id);
  const std::string email = account ? account->email : std::string();
  std::optional<ApiResult<Json>> view;
  if (account && account->provider == Provider::Codex) {
    view.emplace(co_await fetch_codex_usage_view(app, *account));
  } else {
    view.emplace(co_await fetch_claude_usage_view(app, id));
  }

  std::optional<std::string> notice;
  {
    auto lock = co_await app.store.mutex.lock();
    const bool alerts = app.store.settings.alerts;
    AccountRuntime& runtime = app.store.runtime_mut(id);
    if (*view) {
      if (alerts) {
        notice = alert_notice(runtime.alert_level, email, view->value());
      }
      runtime.usage = std::move(*view).value();
      runtime.error.reset();
      runtime.backoff_until = 0;
    } else {
      if (view->error().http_status() == kTooManyRequests) {
        runtime.backoff_until = started + kBackoffSecs;
      }
      runtime.error = api_error_text(view->error());
    }
  }
  if (notice) {
    (void)app.framework.notifier().notify(kDisplayName, *notice);
  }
}

}  // namespace velmora

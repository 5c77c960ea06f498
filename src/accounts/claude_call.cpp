#include "accounts/claude_call.hpp"

namespace velmora {

TokenSources token_sources(App& app) {
  return TokenSources{app.store, app.framework.credential_store(), app.http(), app.security_program,
                      [&app] { return app.now_secs(); }};
}

Task<ApiResult<Json>> call_with_fresh_token(App& app, std::string id, ClaudeCall call) {
  auto token = co_await ensure_fresh_token(token_sources(app), id, false);
  if (!token) {
    co_return token.error();
  }
  auto answer = co_await call(std::move(token).value());
  if (answer || !answer.error().is_unauthorized()) {
    co_return std::move(answer);
  }
  const auto account = co_await find_account(app.store, id);
  if (!account || account->claude_code_source) {
    co_return std::move(answer);
  }
  auto forced = co_await ensure_fresh_token(token_sources(app), id, true);
  if (!forced) {
    co_return forced.error();
  }
  co_return co_await call(std::move(forced).value());
}

}  // namespace velmora

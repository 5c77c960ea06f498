#include "api/access_tokens.hpp"

#include "api/token_requests.hpp"
#include "store/vault.hpp"

namespace velmora {

namespace {

constexpr std::string_view kClaudeCodeGoneText =
    "Không còn phiên Claude Code của tài khoản này trên máy.";
constexpr std::string_view kClaudeCodeExpiredText =
    "Token Claude Code đã hết hạn. Mở Claude Code một lần để nó tự làm mới.";

// A stored token with less than this left is refreshed before use.
constexpr std::int64_t kRefreshMarginSecs = 120;

ApiResult<std::string> claude_code_token(const TokenSources& sources, const std::string& source) {
  const auto cred = read_claude_code_source(source, sources.security_program);
  if (!cred) {
    return other_error(std::string(kClaudeCodeGoneText));
  }
  // No margin: a token that runs out this very second is still used.
  if (cred->expires_at < sources.clock()) {
    return other_error(std::string(kClaudeCodeExpiredText));
  }
  return cred->access_token;
}

}  // namespace

Task<ApiResult<std::string>> ensure_fresh_token(TokenSources sources, std::string id, bool force) {
  const auto account = co_await find_account(sources.store, id);
  if (!account) {
    co_return unauthorized_error();
  }
  if (account->claude_code_source) {
    co_return claude_code_token(sources, *account->claude_code_source);
  }

  const auto stored = vault_read(sources.vault, id);
  if (!stored) {
    co_return unauthorized_error();
  }
  // Compared without subtracting, so no expiry can overflow.
  if (!force && stored->expires_at >= sources.clock() + kRefreshMarginSecs) {
    co_return stored->access;
  }

  auto answer = co_await send_refresh_request(sources.http, stored->refresh);
  if (!answer.ok()) {
    const std::uint16_t status = answer.error().http_status();
    // The service no longer accepts the refresh token: the user must sign in again.
    if (status == 400 || status == 403) {
      co_return unauthorized_error();
    }
    co_return answer.error();
  }
  auto tokens = parse_token_response(*answer, stored->refresh, sources.clock());
  if (!tokens.ok()) {
    co_return tokens.error();
  }
  if (const Status written = vault_write(sources.vault, id, *tokens); !written.ok()) {
    co_return other_error(written.error().text);
  }
  co_return std::move(tokens->access);
}

}  // namespace velmora

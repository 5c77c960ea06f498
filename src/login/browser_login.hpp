#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/async.hpp"
#include "login/callback_server.hpp"
#include "login/pkce.hpp"

namespace velmora {

// Signing a Claude account in through the user's browser: the authorization-code flow with PKCE,
// answered by a loopback callback listener. Failures never reach the caller; they end as the
// Store's `login_error` and a publish.

inline constexpr std::string_view kListenerFailedText = "Không mở được cổng localhost: ";
inline constexpr std::string_view kBrowserFailedText = "Không mở được trình duyệt: ";
inline constexpr std::string_view kRefusedText = "Claude từ chối đăng nhập: ";
inline constexpr std::string_view kStateMismatchText = "Mã đăng nhập không khớp phiên.";
inline constexpr std::string_view kExchangeFailedText = "Đổi mã đăng nhập thất bại: ";

// "http://localhost:{port}/callback": sent to the authorize page and to the token endpoint.
std::string login_redirect_uri(std::uint16_t port);

// True when the callback's state is present and equal, byte for byte, to the session's. The
// comparison takes the same time wherever the texts differ.
bool login_state_matches(const std::optional<std::string>& received, std::string_view expected);

// The `start_login` command: hides the popup, starts a callback listener that lives for
// `listener_lifetime`, records the pending login, publishes, sends the browser to the authorize
// page and leaves the rest to a `complete_login` task of its own. Provider calls go through
// `app.http()`.
Task<> start_login(
    App& app, std::chrono::steady_clock::duration listener_lifetime = kCallbackListenerLifetime);

// Waits for the listener's outcome and, for a code with the session's state, exchanges it for
// tokens, reads the profile, keeps the tokens in the vault, adds the account and refreshes it.
// Every path ends with the clean-up: the pending state is ended only while the Store still holds
// this login's session (`cancel`), so a login that ends late leaves a newer one pending.
Task<> complete_login(App& app, CallbackReceiver outcomes, PkceSession session,
                      std::string redirect_uri, std::shared_ptr<std::atomic<bool>> cancel);

// The `cancel_login` command: ends the pending login, if any, and stops its listener.
Task<> cancel_login(App& app);

}  // namespace velmora

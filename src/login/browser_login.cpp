#include "login/browser_login.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "accounts/refresh_account.hpp"
#include "api/claude_requests.hpp"
#include "api/token_requests.hpp"
#include "app/publish.hpp"
#include "bundle/identity.hpp"
#include "platform/opener.hpp"
#include "store/account_files.hpp"
#include "store/vault.hpp"

namespace velmora {

namespace {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Under the lock: true when the Store's pending login is the one with this cancel flag, or when
// none is pending. Only then may that login end the pending state: a later start_login has
// replaced the session otherwise, and that login still runs.
bool holds_own_or_no_session(const Store& store, const CancelFlag& cancel) {
  return !store.login_session || store.login_session->cancel == cancel;
}

Task<> record_failure(App& app, std::string text) {
  {
    auto guard = co_await app.store.mutex.lock();
    app.store.login_error = std::move(text);
  }
  co_await publish(app.store, app.framework);
}

// The account of a successful login: every later refresh reads its tokens from the vault.
Account signed_in_account(const ClaudeProfile& profile) {
  Account account;
  account.id = profile.account_uuid;
  account.email = profile.email;
  account.org_name = profile.org_name;
  account.org_uuid = profile.org_uuid;
  account.provider = Provider::Claude;
  return account;
}

// The steps of a login after the listener's outcome; gives the failure text, or none when the
// login succeeded or simply ended (cancelled, timed out, accept failed).
Task<std::optional<std::string>> finish_login(App& app, std::optional<CallbackOutcome> outcome,
                                              const PkceSession& session,
                                              const std::string& redirect_uri) {
  if (!outcome || std::holds_alternative<CallbackOutcome::Cancelled>(outcome->value)) {
    co_return std::nullopt;
  }
  if (const auto* failed = std::get_if<CallbackOutcome::Failed>(&outcome->value)) {
    co_return std::string(kRefusedText) + failed->text;
  }
  const auto& callback = std::get<CallbackOutcome::Code>(outcome->value);
  if (!login_state_matches(callback.state, session.state)) {
    co_return std::string(kStateMismatchText);
  }

  const HttpClient& http = app.http();
  // Some browsers carry a fragment into the code; only what comes before it was issued.
  const std::string code = callback.code.substr(0, callback.code.find('#'));
  // Built before the co_await: GCC 12 may destroy a temporary of a co_await expression twice.
  CodeExchange exchange{code, session.verifier, redirect_uri, session.state};
  auto answer = co_await send_code_exchange(http, std::move(exchange));
  if (!answer) {
    co_return std::string(kExchangeFailedText) + api_error_text(answer.error());
  }
  auto tokens = parse_token_response(*answer, std::nullopt, app.now_secs());
  if (!tokens) {
    co_return std::string(kExchangeFailedText) + api_error_text(tokens.error());
  }

  auto profile = co_await request_claude_profile(http, tokens->access);
  if (!profile) {
    // The server has just issued the refresh token too: the error may not show it either.
    co_return api_error_text(without_secrets(profile.error(), SecretPieces({tokens->refresh})));
  }
  if (const Status stored =
          vault_write(app.framework.credential_store(), profile->account_uuid, *tokens);
      !stored) {
    co_return stored.error().text;
  }

  {
    auto guard = co_await app.store.mutex.lock();
    upsert_account(app.store.accounts, signed_in_account(*profile));
    std::erase_if(app.store.candidates,
                  [&](const Candidate& candidate) { return candidate.email == profile->email; });
  }

  // Its outcome goes to the account's own entry, not to the login.
  co_await refresh_account(app, profile->account_uuid);
  co_return std::nullopt;
}

}  // namespace

std::string login_redirect_uri(std::uint16_t port) {
  return "http://localhost:" + std::to_string(port) + "/callback";
}

bool login_state_matches(const std::optional<std::string>& received, std::string_view expected) {
  // The length is no secret; the bytes are compared without an early end, so the time a guess
  // takes tells nothing about how much of it was right.
  return received && received->size() == expected.size() &&
         sodium_memcmp(received->data(), expected.data(), expected.size()) == 0;
}

Task<> start_login(App& app, std::chrono::steady_clock::duration listener_lifetime) {
  Framework& framework = app.framework;
  if (framework.has_window(kPopupLabel)) {
    (void)framework.hide_window(kPopupLabel);
  }

  auto [sender, receiver] = make_outcome_channel<CallbackOutcome>();
  auto server = start_callback_server(std::move(sender), listener_lifetime);
  if (!server) {
    std::string failure = std::string(kListenerFailedText) + server.error().text;
    co_await record_failure(app, std::move(failure));
    co_return;
  }
  std::string redirect_uri = login_redirect_uri(server->port);
  PkceSession session = pkce_new();
  const Endpoints& endpoints = app.http().endpoints();
  const std::string address = authorize_url(session, redirect_uri, endpoints.claude_authorize_url,
                                            endpoints.oauth_client_id);

  {
    auto guard = co_await app.store.mutex.lock();
    app.store.logging_in = true;
    app.store.login_error.reset();
    // A login pending from before is replaced without being stopped: it runs on until it ends.
    app.store.login_session = LoginSession{server->cancel, server->port};
  }
  // The page shows the pending login before the browser comes up.
  co_await publish(app.store, framework);

  if (const Status opened = open_url(address); !opened) {
    {
      auto guard = co_await app.store.mutex.lock();
      if (holds_own_or_no_session(app.store, server->cancel)) {
        app.store.login_session.reset();
        app.store.logging_in = false;
      }
      app.store.login_error = std::string(kBrowserFailedText) + opened.error().text;
      // Under the lock, as every cancel: the listener ends at its next poll.
      server->cancel->store(true);
    }
    co_await publish(app.store, framework);
    co_return;
  }
  app.spawn(complete_login(app, std::move(receiver), std::move(session), std::move(redirect_uri),
                           server->cancel));
}

Task<> complete_login(App& app, CallbackReceiver outcomes, PkceSession session,
                      std::string redirect_uri, CancelFlag cancel) {
  auto outcome = co_await outcomes.receive();
  const auto failure = co_await finish_login(app, std::move(outcome), session, redirect_uri);
  {
    auto guard = co_await app.store.mutex.lock();
    if (holds_own_or_no_session(app.store, cancel)) {
      app.store.login_session.reset();
      app.store.logging_in = false;
    }
    if (failure) {
      app.store.login_error = *failure;
    }
  }
  co_await publish(app.store, app.framework);
}

Task<> cancel_login(App& app) {
  {
    auto guard = co_await app.store.mutex.lock();
    if (auto session = std::exchange(app.store.login_session, std::nullopt)) {
      session->cancel->store(true);
    }
    app.store.logging_in = false;
  }
  co_await publish(app.store, app.framework);
}

}  // namespace velmora

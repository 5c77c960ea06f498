#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/outcome_channel.hpp"
#include "base/result.hpp"
#include "login/callback_request.hpp"

namespace velmora {

using CallbackSender = OutcomeSender<CallbackOutcome>;
using CallbackReceiver = OutcomeReceiver<CallbackOutcome>;

// A running listener: setting `cancel` asks its thread to end without an outcome.
struct CallbackServer {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::uint16_t port = 0;
};

// How long a listener waits for the browser before it reports Cancelled.
inline constexpr std::chrono::steady_clock::duration kCallbackListenerLifetime =
    std::chrono::seconds(300);

// Listens on 127.0.0.1 and, where the system has an IPv6 loopback, on [::1], at one port the
// system chooses ("localhost" may reach either), and starts the listener's thread, which owns the
// sockets and `sender` from then on. The thread answers HTTP requests until one for /callback
// arrives, whose outcome it sends; it also ends when `cancel` is set, when an accept fails, or
// `lifetime` after it started (then it sends Cancelled). The channel closes when the thread ends.
// On failure nothing stays bound, no thread runs, `sender` is dropped, and the failure text is
// the system's message.
Result<CallbackServer> start_callback_server(
    CallbackSender sender,
    std::chrono::steady_clock::duration lifetime = kCallbackListenerLifetime);

}  // namespace velmora

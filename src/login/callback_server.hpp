#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/outcome_channel.hpp"
#include "base/result.hpp"

namespace velmora {

// What one callback listener hands over, at most once.
struct CallbackOutcome {
  // A request for /callback carried a `code` pair.
  struct Code {
    std::string code;
    std::optional<std::string> state;
    bool operator==(const Code&) const = default;
  };
  // A request for /callback carried no `code` pair: Claude's refusal text.
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  // The listener ran out of time.
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };

  std::variant<Code, Failed, Cancelled> value;
  bool operator==(const CallbackOutcome&) const = default;
};

// The self-test's debug form: Code { code: "…", state: Some("…") }, Code { code: "…", state:
// None }, Failed("…") or Cancelled.
std::string debug_text(const CallbackOutcome& outcome);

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

// Binds a listener on 127.0.0.1 at a port the system chooses and starts its thread, which owns
// the listener and `sender` from then on. The thread answers HTTP requests until one for
// /callback arrives, whose outcome it sends; it also ends when `cancel` is set, when an accept
// fails, or `lifetime` after it started (then it sends Cancelled). The channel closes when the
// thread ends. On failure nothing stays bound, no thread runs, `sender` is dropped, and the
// failure text is the system's message.
Result<CallbackServer> start_callback_server(
    CallbackSender sender,
    std::chrono::steady_clock::duration lifetime = kCallbackListenerLifetime);

}  // namespace velmora

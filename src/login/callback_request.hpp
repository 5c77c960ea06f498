#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora {

// What the login callback listener makes of the bytes one connection sent. The request line is
// the text before the first line feed of the request's UTF-8 text; its target is its second
// word, words being separated by runs of white space.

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

// The query of a request for exactly /callback (the path compared bytewise, undecoded): the
// target after its first `?`, empty without one. Nothing for any other request, one without a
// target included.
std::optional<std::string_view> callback_query(std::string_view request_text);

// The outcome of a request for /callback with this query.
CallbackOutcome callback_outcome(std::string_view query);

// Whether the first bytes of a request whose line has not ended can still become a request for
// /callback, whatever follows.
bool may_become_callback_request(std::string_view first_bytes);

}  // namespace velmora

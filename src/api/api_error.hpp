#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/redaction.hpp"
#include "base/result.hpp"

namespace velmora {

// The failure of a provider call. Its display text (api_error_text) is what the user reads.
struct ApiError {
  // HTTP 401, or no usable access token.
  struct Unauthorized {
    bool operator==(const Unauthorized&) const = default;
  };
  // Any other status outside 200..299, with the whole answer body as text.
  struct Http {
    std::uint16_t status = 0;
    std::string body;
    bool operator==(const Http&) const = default;
  };
  // Anything else, with the finished user-facing text.
  struct Other {
    std::string text;
    bool operator==(const Other&) const = default;
  };

  std::variant<Unauthorized, Http, Other> kind;

  bool operator==(const ApiError&) const = default;

  bool is_unauthorized() const { return std::holds_alternative<Unauthorized>(kind); }
  // The HTTP status of an Http error, 0 for the other kinds.
  std::uint16_t http_status() const;
};

template <typename T>
using ApiResult = Result<T, ApiError>;

ApiError unauthorized_error();
ApiError http_error(std::uint16_t status, std::string body);
ApiError other_error(std::string text);
// "Lỗi mạng: " and the HTTP client's one-line description of the failure.
ApiError network_error(std::string_view description);
// "Phản hồi không đọc được: " and the JSON reader's description of the fault.
ApiError unreadable_answer_error(std::string_view description);
// The HTTP client could not be built; the next request tries again.
ApiError client_unavailable_error();

// The error with every piece of each secret replaced by "…" (every run of 12 or more of its bytes,
// and a secret of 8 to 11 bytes where it appears whole: tokens, never short words), so that an
// answer that echoes the request, whole or cut short, cannot show a token on a card or in a
// report.
ApiError without_secrets(ApiError error, const SecretPieces& secrets);

// The display text: the Vietnamese message users see.
std::string api_error_text(const ApiError& error);

// The self-test's debug form: Unauthorized, Http(403, "body") or Other("text").
std::string api_error_debug(const ApiError& error);

}  // namespace velmora

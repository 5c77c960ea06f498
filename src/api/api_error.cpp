#include "api/api_error.hpp"

#include "api/placeholders.hpp"
#include "base/debug_text.hpp"
#include "base/text.hpp"

namespace velmora {

namespace {

constexpr std::string_view kUnauthorizedText =
    "Phiên đăng nhập hết hiệu lực, hãy xóa và đăng nhập lại tài khoản này.";
// The pages recognise this one by its words "giới hạn tần suất" and show it as a mild notice.
constexpr std::string_view kRateLimitedText =
    "Đang bị giới hạn tần suất hỏi hạn mức (không phải anh hết quota). App sẽ tự thử lại.";
constexpr std::string_view kHttpTemplate = "Lỗi HTTP {}: {}";
constexpr std::string_view kNetworkTemplate = "Lỗi mạng: {}";
constexpr std::string_view kUnreadableTemplate = "Phản hồi không đọc được: {}";
constexpr std::string_view kClientUnavailableText = "HTTP client";

constexpr std::size_t kShownBodyScalars = 160;

}  // namespace

std::uint16_t ApiError::http_status() const {
  const auto* http = std::get_if<Http>(&kind);
  return http ? http->status : 0;
}

ApiError unauthorized_error() {
  return ApiError{ApiError::Unauthorized{}};
}

ApiError http_error(std::uint16_t status, std::string body) {
  return ApiError{ApiError::Http{status, std::move(body)}};
}

ApiError other_error(std::string text) {
  return ApiError{ApiError::Other{std::move(text)}};
}

ApiError network_error(std::string_view description) {
  return other_error(fill_placeholders(kNetworkTemplate, {description}));
}

ApiError unreadable_answer_error(std::string_view description) {
  return other_error(fill_placeholders(kUnreadableTemplate, {description}));
}

ApiError client_unavailable_error() {
  return other_error(std::string(kClientUnavailableText));
}

ApiError without_secrets(ApiError error, const SecretPieces& secrets) {
  const auto scrub = [&secrets](std::string& text) {
    text = secrets.hidden_in(text, kHiddenSecretMark);
  };
  if (auto* http = std::get_if<ApiError::Http>(&error.kind)) {
    scrub(http->body);
  } else if (auto* other = std::get_if<ApiError::Other>(&error.kind)) {
    scrub(other->text);
  }
  return error;
}

std::string api_error_text(const ApiError& error) {
  if (error.is_unauthorized()) {
    return std::string(kUnauthorizedText);
  }
  if (const auto* http = std::get_if<ApiError::Http>(&error.kind)) {
    if (http->status == 429) {
      return std::string(kRateLimitedText);
    }
    const std::string body = utf8_lossy(http->body);
    return fill_placeholders(
        kHttpTemplate, {std::to_string(http->status), first_scalars(body, kShownBodyScalars)});
  }
  return std::get<ApiError::Other>(error.kind).text;
}

std::string api_error_debug(const ApiError& error) {
  if (error.is_unauthorized()) {
    return "Unauthorized";
  }
  if (const auto* http = std::get_if<ApiError::Http>(&error.kind)) {
    return "Http(" + std::to_string(http->status) + ", " + debug_quoted(http->body) + ")";
  }
  return "Other(" + debug_quoted(std::get<ApiError::Other>(error.kind).text) + ")";
}

}  // namespace velmora

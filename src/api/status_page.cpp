/*
 * Fetches a public status page with a plain GET and reads its indicator and description. Any
 * failure gives a fixed unknown status.
 */
#include "api/status_page.hpp"

#include "api/send_and_read_json.hpp"
#include "base/json_values.hpp"

namespace velmora {

namespace {

constexpr std::string_view kUnknownIndicator = "unknown";
constexpr std::string_view kUnavailableText = "Không lấy được trạng thái";

}  // namespace

// {"status":{"indicator":"minor"}} gives indicator "minor" and an empty description.
ProviderStatus read_status_page(const Json& answer) {
  return ProviderStatus{
      .indicator =
          json_text(json_at(answer, "/status/indicator")).value_or(std::string(kUnknownIndicator)),
      .description = json_text(json_at(answer, "/status/description")).value_or(std::string()),
  };
}

Task<ProviderStatus> fetch_status(const HttpClient& client, std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  const auto answer = co_await send_and_read_json(client, std::move(request));
  // Covers network errors, statuses outside 2xx, and bodies that are not one JSON value.
  if (!answer.ok()) {
    co_return ProviderStatus{std::string(kUnknownIndicator), std::string(kUnavailableText)};
  }
  co_return read_status_page(*answer);
}

}  // namespace velmora

#include "api/send_and_read_json.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace velmora {

ApiResult<Json> read_json_answer(ApiResult<HttpAnswer> answer) {
  if (!answer.ok()) {
    return answer.error();
  }
  const std::uint16_t status = answer->status;
  if (status == 401) {
    return unauthorized_error();
  }
  std::string text = utf8_lossy(answer->body);
  if (status < 200 || status > 299) {
    return http_error(status, std::move(text));
  }
  auto parsed = parse_json_document(text);
  if (!parsed.ok()) {
    return unreadable_answer_error(parsed.error().text);
  }
  return std::move(parsed->value);
}

namespace {

bool is_authorization(std::string_view name) {
  constexpr std::string_view kName = "authorization";
  return name.size() == kName.size() && std::equal(name.begin(), name.end(), kName.begin(),
                                                   [](char a, char b) { return (a | 0x20) == b; });
}

// The tokens an error text must not show: the listed ones and the bearer token.
std::vector<std::string> secrets_of(const HttpRequest& request) {
  std::vector<std::string> secrets = request.secrets;
  for (const auto& [name, value] : request.headers) {
    if (is_authorization(name)) {
      constexpr std::string_view kBearer = "Bearer ";
      secrets.push_back(value.starts_with(kBearer) ? value.substr(kBearer.size()) : value);
    }
  }
  return secrets;
}

}  // namespace

Task<ApiResult<Json>> send_and_read_json(const HttpClient& client, HttpRequest request) {
  std::vector<std::string> secrets = secrets_of(request);
  auto result = read_json_answer(co_await client.send(std::move(request)));
  if (!result.ok()) {
    co_return without_secrets(std::move(result.error()), secrets);
  }
  co_return result;
}

}  // namespace velmora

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

// The tokens no text taken from the answer may show: the listed ones and the bearer token.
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

// Every text of the value, keys aside, with the secrets hidden: a reason, a label or a name that
// echoes the request reaches a card as any error text would. Depth is bounded by the reader.
void hide_secrets(Json& value, const SecretPieces& secrets) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    text = secrets.hidden_in(text, kHiddenSecretMark);
  } else if (value.is_structured()) {
    for (Json& element : value) {
      hide_secrets(element, secrets);
    }
  }
}

}  // namespace

Task<ApiResult<Json>> send_and_read_json(const HttpClient& client, HttpRequest request) {
  const SecretPieces secrets(secrets_of(request));
  const bool answer_holds_tokens = request.answer_holds_tokens;
  auto result = read_json_answer(co_await client.send(std::move(request)));
  if (!result.ok()) {
    co_return without_secrets(std::move(result.error()), secrets);
  }
  if (!answer_holds_tokens && !secrets.empty()) {
    hide_secrets(*result, secrets);
  }
  co_return result;
}

}  // namespace velmora

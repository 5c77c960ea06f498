#include "api/send_and_read_json.hpp"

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

Task<ApiResult<Json>> send_and_read_json(const HttpClient& client, HttpRequest request) {
  co_return read_json_answer(client.perform(request));
}

}  // namespace velmora

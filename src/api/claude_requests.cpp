#include "api/claude_requests.hpp"

#include "api/send_and_read_json.hpp"
#include "api/uuid.hpp"
#include "base/json_values.hpp"
#include "base/percent_encoding.hpp"

namespace velmora {

namespace {

constexpr std::string_view kProfilePath = "/api/oauth/profile";
constexpr std::string_view kUsagePath = "/api/oauth/usage?at_wall=1&cedar_ember=1&skip_spend=1";

std::string text_at(const Json& answer, const char* pointer) {
  return json_text(json_at(answer, pointer)).value_or(std::string());
}

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '~';
}

}  // namespace

HttpRequest claude_api_request(HttpMethod method, std::string url, std::string_view access_token) {
  HttpRequest request;
  request.method = method;
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
  request.headers.emplace_back(kBetaHeaderName, kBetaHeaderValue);
  return request;
}

ClaudeProfile read_claude_profile(const Json& answer) {
  return ClaudeProfile{
      .account_uuid = text_at(answer, "/account/uuid"),
      .email = text_at(answer, "/account/email"),
      .org_name = text_at(answer, "/organization/name"),
      .org_uuid = text_at(answer, "/organization/uuid"),
  };
}

Task<ApiResult<ClaudeProfile>> request_claude_profile(const HttpClient& client,
                                                      std::string access_token) {
  auto answer = co_await send_and_read_json(
      client, claude_api_request(HttpMethod::Get,
                                 client.endpoints().claude_api_base + std::string(kProfilePath),
                                 access_token));
  if (!answer.ok()) {
    co_return answer.error();
  }
  co_return read_claude_profile(*answer);
}

Task<ApiResult<Json>> request_claude_usage(const HttpClient& client, std::string access_token) {
  co_return co_await send_and_read_json(
      client, claude_api_request(HttpMethod::Get,
                                 client.endpoints().claude_api_base + std::string(kUsagePath),
                                 access_token));
}

std::string claim_path(std::string_view org_uuid) {
  std::string path = "/api/organizations/";
  for (const char c : org_uuid) {
    if (unreserved(c)) {
      path += c;
    } else {
      // "." is encoded too, so "." or ".." cannot become a dot segment.
      append_percent_escape(path, c);
    }
  }
  path += "/reset_rate_limits";
  return path;
}

Json claim_body(std::string_view program, const std::optional<std::string>& grant_id) {
  Json body = Json::object();
  body["program"] = program;
  if (grant_id) {
    body["grant_id"] = *grant_id;
    body["request_id"] = new_uuid_v4();
  }
  return body;
}

Task<ApiResult<Json>> request_limit_reset(const HttpClient& client, std::string access_token,
                                          std::string org_uuid, std::string program,
                                          std::optional<std::string> grant_id) {
  HttpRequest request = claude_api_request(
      HttpMethod::Post, client.endpoints().claude_api_base + claim_path(org_uuid), access_token);
  request.headers.emplace_back("content-type", "application/json");
  request.body = to_compact(claim_body(program, grant_id));
  co_return co_await send_and_read_json(client, std::move(request));
}

}  // namespace velmora

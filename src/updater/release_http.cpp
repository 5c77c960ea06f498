/*
 * Checks update addresses against the policy and runs one size-capped curl GET for the updater.
 * updater_get refuses a disallowed address before any request, limits curl's protocols and
 * redirect protocols to the set the policy allows, and turns curl's outcome into either a failure
 * text or a status-and-body answer.
 */
#include "updater/release_http.hpp"

#include "base/url.hpp"

namespace velmora {

bool UpdateUrlPolicy::allows(std::string_view url) const {
  // Control characters and spaces never belong in an address we hand to curl.
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      return false;
    }
  }
  const auto parts = parse_url(url);
  if (!parts) {
    return false;
  }
  if (parts->scheme == "https") {
    // Besides the parsed scheme, the raw text must begin with this exact lowercase prefix, so what
    // curl receives matches what was checked.
    return url.starts_with("https://");
  }
  if (!allow_loopback_http || parts->scheme != "http" || !url.starts_with("http://")) {
    return false;
  }
  return parts->host && is_loopback_host(*parts->host);
}

Task<Result<ReleaseAnswer>> updater_get(std::string url, std::string accept, UpdateUrlPolicy policy,
                                        RequestLimits limits,
                                        std::function<void(std::size_t)> on_piece) {
  if (!policy.allows(url)) {
    co_return fail("The update address must use https: " + url);
  }
  CurlRequest request;
  request.url = std::move(url);
  request.headers.emplace_back("Accept", std::move(accept));
  request.protocols = policy.allow_loopback_http ? "http,https" : "https";
  // Redirects get the same protocol list, so with loopback http off a redirect cannot leave https.
  request.redirect_protocols = request.protocols;
  request.max_body_bytes = kMaxReleaseBytes;
  request.time_limit = limits.time_limit;
  request.stall_limit = limits.stall;
  request.on_piece = std::move(on_piece);

  auto answer = co_await run_curl_request(std::move(request));
  if (!answer) {
    co_return answer.error();
  }
  // Checked before failed(), so an oversized answer reports the limit: kMaxReleaseBytes >> 20 is
  // 256 MiB.
  if (answer->too_long_to_use()) {
    co_return fail("the download is larger than " + std::to_string(kMaxReleaseBytes >> 20) +
                   " MiB");
  }
  if (answer->failed()) {
    co_return fail(std::move(answer->error_text));
  }
  co_return ReleaseAnswer{answer->status, std::move(answer->body)};
}

}  // namespace velmora

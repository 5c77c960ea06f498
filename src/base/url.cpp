/*
 * Splits a URL with libcurl's URL API, with the handle and each returned string held by wrappers
 * that free them. parse_url fails when curl rejects the text or finds no scheme; each other part
 * is none when curl does not return it.
 */
#include "base/url.hpp"

#include <curl/curl.h>

#include "base/c_ptr.hpp"

namespace velmora {

namespace {

using CurlUrl = UniqueCPtr<CURLU, curl_url_cleanup>;
using CurlText = UniqueCPtr<char, curl_free>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  // Any error, including a part that is not present, gives none.
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlText owned(raw);
  return std::string(owned.get());
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  CurlUrl parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme) {
    return std::nullopt;
  }
  return UrlParts{.scheme = std::move(*scheme),
                  .host = url_part(parsed.get(), CURLUPART_HOST),
                  .port = url_part(parsed.get(), CURLUPART_PORT),
                  .user = url_part(parsed.get(), CURLUPART_USER),
                  .password = url_part(parsed.get(), CURLUPART_PASSWORD)};
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace velmora

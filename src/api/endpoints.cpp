#include "api/endpoints.hpp"

#include <curl/curl.h>

#include <cstdlib>

#include "base/c_ptr.hpp"

namespace velmora {

namespace {

using CurlUrl = UniqueCPtr<CURLU, curl_url_cleanup>;
using CurlText = UniqueCPtr<char, curl_free>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlText owned(raw);
  return std::string(owned.get());
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  CurlUrl parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (scheme != "http" || !host || url_part(parsed.get(), CURLUPART_USER) ||
      url_part(parsed.get(), CURLUPART_PASSWORD) || !url_part(parsed.get(), CURLUPART_PORT)) {
    return false;
  }
  // The text is used as given, so it must also begin the way the parsed host says.
  for (const std::string_view prefix :
       {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (url.starts_with(prefix)) {
      return *host == prefix.substr(7, prefix.size() - 8);
    }
  }
  return false;
}

Endpoints endpoints_from(const EnvironmentLookup& lookup) {
  Endpoints endpoints;
  const auto take = [&](const char* name, std::string& field) {
    if (auto value = lookup(name); value && is_loopback_url(*value)) {
      field = std::move(*value);
    }
  };
  take("VELMORA_CLAUDE_API_BASE", endpoints.claude_api_base);
  take("VELMORA_CLAUDE_TOKEN_URL", endpoints.claude_token_url);
  take("VELMORA_CLAUDE_AUTHORIZE_URL", endpoints.claude_authorize_url);
  take("VELMORA_CODEX_USAGE_URL", endpoints.codex_usage_url);
  take("VELMORA_CLAUDE_STATUS_URL", endpoints.claude_status_url);
  take("VELMORA_CODEX_STATUS_URL", endpoints.codex_status_url);
  take("VELMORA_UPDATE_MANIFEST_URL", endpoints.update_manifest_url);
  return endpoints;
}

Endpoints endpoints_from_environment() {
  return endpoints_from([](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
}

}  // namespace velmora

#include "api/endpoints.hpp"

#include <cstdlib>

#include "base/url.hpp"

namespace velmora {

bool is_loopback_url(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts || parts->scheme != "http" || !parts->host || parts->user || parts->password ||
      !parts->port) {
    return false;
  }
  const std::string& host = *parts->host;
  // The text is used as given, so it must also begin the way the parsed host says.
  for (const std::string_view prefix :
       {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (url.starts_with(prefix)) {
      return host == prefix.substr(7, prefix.size() - 8) && is_loopback_host(host);
    }
  }
  // A URL that parses but begins with none of the three prefixes is refused.
  return false;
}

Endpoints endpoints_from(const EnvironmentLookup& lookup) {
  Endpoints endpoints;
  // An unset or non-loopback value leaves the default in place, without an error.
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

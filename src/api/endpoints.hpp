#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Every address the application talks to, with the real services as defaults. Tests point them
// at a loopback server; nothing else may replace them, so no setting can send a token elsewhere.
struct Endpoints {
  std::string claude_api_base = "https://api.anthropic.com";  // no trailing slash
  std::string claude_token_url = "https://platform.claude.com/v1/oauth/token";
  std::string claude_authorize_url = "https://claude.com/cai/oauth/authorize";
  std::string codex_usage_url = "https://chatgpt.com/backend-api/codex/usage";
  std::string claude_status_url = "https://status.claude.com/api/v2/status.json";
  std::string codex_status_url = "https://status.openai.com/api/v2/status.json";
  std::string update_manifest_url = "https://releases.velmora.app/latest.json";
  // Sent on the authorize page and to the token endpoint; fixed, never taken from outside.
  std::string oauth_client_id = "9d1c250a-e61b-44d9-88ed-5944d1962f5e";
};

// Looks an environment variable up: its value, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The defaults, each replaced by its variable (VELMORA_CLAUDE_API_BASE, VELMORA_CLAUDE_TOKEN_URL,
// VELMORA_CLAUDE_AUTHORIZE_URL, VELMORA_CODEX_USAGE_URL, VELMORA_CLAUDE_STATUS_URL,
// VELMORA_CODEX_STATUS_URL, VELMORA_UPDATE_MANIFEST_URL) when that holds a loopback address.
// Any other value is ignored.
Endpoints endpoints_from(const EnvironmentLookup& lookup);

// The record of this process, from its own environment.
Endpoints endpoints_from_environment();

// True for an http URL whose host is 127.0.0.1, localhost or [::1], with a port and without
// user information.
bool is_loopback_url(std::string_view url);

}  // namespace velmora

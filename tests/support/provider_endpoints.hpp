#pragma once

#include "api/endpoints.hpp"
#include "support/loopback_server.hpp"

namespace velmora::testing {

// Every provider address on one loopback server, at the real services' paths (the status pages
// at /claude-status and /codex-status).
inline Endpoints loopback_endpoints(const LoopbackServer& server) {
  Endpoints endpoints;
  endpoints.claude_api_base = server.url();
  endpoints.claude_token_url = server.url("/v1/oauth/token");
  endpoints.claude_authorize_url = server.url("/cai/oauth/authorize");
  endpoints.codex_usage_url = server.url("/backend-api/codex/usage");
  endpoints.claude_status_url = server.url("/claude-status/api/v2/status.json");
  endpoints.codex_status_url = server.url("/codex-status/api/v2/status.json");
  endpoints.update_manifest_url = server.url("/latest.json");
  return endpoints;
}

}  // namespace velmora::testing

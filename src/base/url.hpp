#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The parts of an absolute URL as libcurl's own parser reads them, so what we check is what the
// HTTP client will use. Absent parts are none.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

std::optional<UrlParts> parse_url(std::string_view url);

// A host name that always means this machine: 127.0.0.1, localhost or [::1].
bool is_loopback_host(std::string_view host);

}  // namespace velmora

#include "bundle/page_server.hpp"

#include <array>
#include <vector>

#include "base/text.hpp"
#include "bundle/bundle.hpp"

namespace velmora {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Percent-decodes to bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string mime_type_of(std::string_view key) {
  if (ends_with(key, ".html")) {
    return "text/html";
  }
  if (ends_with(key, ".js")) {
    return "text/javascript";
  }
  if (ends_with(key, ".css")) {
    return "text/css";
  }
  return "application/octet-stream";
}

bool is_policy_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim_policy_space(std::string_view text) {
  while (!text.empty() && is_policy_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_policy_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_directive(std::string_view directive, std::string_view name) {
  if (directive.size() < name.size() ||
      (directive.size() > name.size() && !is_policy_space(directive[name.size()]))) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = directive[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) {
      return false;
    }
  }
  return true;
}

// The configured policy with the hash sources added after script-src's own sources; every other
// directive goes out exactly as configured.
std::string page_policy(std::string_view configured, const std::vector<std::string_view>& hashes) {
  std::string policy;
  while (!configured.empty()) {
    const auto end = configured.find(';');
    const auto directive = trim_policy_space(configured.substr(0, end));
    configured = end == std::string_view::npos ? std::string_view{} : configured.substr(end + 1);
    if (directive.empty()) {
      continue;
    }
    if (!policy.empty()) {
      policy += "; ";
    }
    policy += directive;
    if (is_directive(directive, "script-src")) {
      for (const std::string_view hash : hashes) {
        policy += ' ';
        policy += hash;
      }
    }
  }
  return policy;
}

}  // namespace

Result<PageResponse> serve_page(const AssetTable& assets, const SecurityConfig& security,
                                std::string_view request_path) {
  if (request_path.ends_with('/')) {
    request_path.remove_suffix(1);
  }
  std::string path = utf8_lossy(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html",
                                                 "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    auto body = asset_get(assets, key);
    if (!body) {
      continue;
    }
    PageResponse response;
    response.mime_type = mime_type_of(key);
    response.body = std::move(*body);
    if (ends_with(key, ".html")) {
      response.content_security_policy =
          security.add_script_hashes
              ? page_policy(security.content_security_policy, asset_csp_hashes(assets, key))
              : security.content_security_policy;
    }
    return response;
  }
  return fail("asset not found: " + path);
}

Result<PageResponse> serve_page(const Bundle& bundle, std::string_view request_path) {
  return serve_page(bundle.assets, bundle.config.security, request_path);
}

}  // namespace velmora

/*
 * Turns a web view's request path into one of the embedded files with its MIME type and, for HTML
 * pages, a Content-Security-Policy header. serve_page normalises the path, tries a fixed list of
 * candidate keys and answers with the first one that exists. page_policy rebuilds the configured
 * policy one directive at a time, appending the page's script hashes to script-src. The Bundle
 * overload only passes on the bundle's assets and security settings.
 */
#include "bundle/page_server.hpp"

#include <array>
#include <vector>

#include "base/percent_encoding.hpp"
#include "base/text.hpp"
#include "bundle/bundle.hpp"

namespace velmora {
namespace {

// Chosen by suffix alone, so anything other than .html, .js or .css (a .png or .svg, for example)
// goes out as application/octet-stream.
std::string mime_type_of(std::string_view key) {
  if (key.ends_with(".html")) {
    return "text/html";
  }
  if (key.ends_with(".js")) {
    return "text/javascript";
  }
  if (key.ends_with(".css")) {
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

// Names compare case-insensitively and must end the directive or be followed by whitespace. So
// "Script-Src 'self'" matches "script-src", while "script-src-elem" does not, because its next
// character is '-'.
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
  // Empty pieces from ";;" or a trailing ";" are dropped, and kept directives are trimmed and
  // joined with "; ". For example, " default-src 'self' ;script-src 'self'" with hash 'sha256-x'
  // becomes "default-src 'self'; script-src 'self' 'sha256-x'". A policy without script-src gets
  // no hashes at all.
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
  // Only one trailing slash is removed, so "guide/" tries the same keys as "guide".
  if (request_path.ends_with('/')) {
    request_path.remove_suffix(1);
  }
  std::string path = utf8_lossy(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // Tried in order. For "guide" these are "/guide", "/guide.html", "/guide/index.html" and then
  // "/index.html", so any path that names no file falls back to the root page.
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
    // Only HTML responses carry a policy; scripts and stylesheets get none.
    if (key.ends_with(".html")) {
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

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "bundle/asset_table.hpp"
#include "bundle/bundle_config.hpp"

namespace velmora {

struct Bundle;

// The answer to a web view's request for one of the application's own files.
struct PageResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  // The Content-Security-Policy header, sent with pages only.
  std::optional<std::string> content_security_policy;
};

// Answers a request for `request_path` (the path of the URL, still percent-encoded) from the
// embedded files. A path that names no file gets the popup page; the one failure, when even that
// is missing, reads "asset not found: " and the path asked for.
Result<PageResponse> serve_page(const AssetTable& assets, const SecurityConfig& security,
                                std::string_view request_path);
Result<PageResponse> serve_page(const Bundle& bundle, std::string_view request_path);

}  // namespace velmora

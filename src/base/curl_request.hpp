#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async.hpp"
#include "base/result.hpp"

namespace velmora {

// Ends a transfer that moves fewer than `min_bytes_per_second` for a whole `period` (counted in
// whole seconds, as libcurl does), or that has no connection once `period` has passed. However
// long a transfer that keeps moving takes, this never ends it.
struct StallLimit {
  long min_bytes_per_second = 0;
  std::chrono::seconds period{0};
};

// One HTTP request as libcurl runs it: the settings every caller shares are fixed here (no
// signals, at most 10 redirects, no 100-continue wait), the rest is the caller's.
struct CurlRequest {
  std::string url;
  bool post = false;
  std::string body;  // sent with a POST
  // Name and value, sent as given; an empty value sends the header empty.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user_agent;  // none when empty
  std::string protocols = "http,https";
  std::string redirect_protocols = "http,https";
  // Off: a redirect is an answer like any other, with its status and body.
  bool follow_redirects = true;
  std::chrono::milliseconds time_limit{0};  // zero: no limit on the whole request
  std::optional<StallLimit> stall_limit;    // none: a slow transfer goes on
  // A body longer than this ends the request. A successful (2xx) answer's announced length over it
  // ends the request before any of the body is read; of another answer the start is kept.
  std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();  // the default: no limit
  CURLSH* share = nullptr;  // DNS answers and TLS sessions shared with other requests
  std::function<void(std::size_t)> on_piece;  // hears the size of each received piece
};

// How a request ended. A transport failure keeps curl's code and its own description; any answer,
// whatever its status, carries its status and body.
struct CurlAnswer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  bool too_long = false;          // the body was longer than the request allows: `body` is cut
  bool headers_complete = false;  // the failure came after the answer's headers
  std::string error_text;

  // A successful answer too long to read whole: none of it can be used. Another answer cut at the
  // limit still tells its status, with the start of its body.
  bool too_long_to_use() const { return too_long && status >= 200 && status <= 299; }
  // The transfer failed for another reason than its body's length.
  bool failed() const { return code != CURLE_OK && !too_long; }
};

// Runs the request on the shared transport (perform_transfer) without holding a thread. Fails
// only when libcurl cannot set the request up.
Task<Result<CurlAnswer>> run_curl_request(CurlRequest request);

}  // namespace velmora

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_error.hpp"
#include "api/endpoints.hpp"

namespace velmora {

enum class HttpMethod { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Name and value. A `user-agent` here replaces the client's default one.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with a POST
};

// A complete answer: its status and the body's bytes as they came.
struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// The HTTP client every provider call goes through: libcurl with TLS over the system's
// certificate store, redirects followed (at most 10), one time limit on each whole request, and
// a default user agent. Thread-safe: any number of requests may run at once from any threads.
// DNS answers and TLS sessions are shared between requests, and finished transfer handles are
// kept for reuse so that their open connections serve the next request.
class HttpClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{25'000};
  static constexpr std::string_view kDefaultUserAgent = "claude-cli/2.1.337 (external, cli)";

  explicit HttpClient(Endpoints endpoints = {},
                      std::chrono::milliseconds time_limit = kDefaultTimeLimit);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  const Endpoints& endpoints() const { return endpoints_; }

  // Sends the request and reads the whole answer, whatever its status, blocking the calling
  // thread. Fails with a network error when the request cannot be formed, sent or read in time.
  ApiResult<HttpAnswer> perform(const HttpRequest& request) const;

 private:
  struct Impl;

  Endpoints endpoints_;
  std::chrono::milliseconds time_limit_;
  std::unique_ptr<Impl> impl_;
};

// The one client of the process for every provider call, built on first use from this process's
// endpoints and kept until the process ends.
const HttpClient& shared_http_client();

}  // namespace velmora

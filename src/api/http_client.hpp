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
#include "base/async.hpp"

namespace velmora {

enum class HttpMethod { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Name and value. A `user-agent` here replaces the client's default one.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with a POST
  // Texts the request carries that no text taken from its answer may show (the tokens in its
  // body): they are hidden in an error's text and in every text of the answer's value. The bearer
  // token of an Authorization header counts without being listed.
  std::vector<std::string> secrets;
  // The answer's texts are new tokens, one of which may be a sent one again (a refresh token that
  // is not rotated): they are kept as they came. None of them is ever shown.
  bool answer_holds_tokens = false;
  // A request whose body carries secrets follows no redirect: libcurl would send the same body
  // to whatever host a 307 or 308 names. The redirect is then an answer like any other.
  bool follow_redirects = true;
  // A successful answer's body longer than this fails the request as unreadable, before it is
  // read whole; an answer of another status keeps its status and the start of its body.
  std::size_t max_answer_bytes = kMaxAnswerBytes;

  static constexpr std::size_t kMaxAnswerBytes = std::size_t{8} << 20;
};

// A complete answer: its status and the body's bytes as they came.
struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// The HTTP client every provider call goes through: libcurl with TLS over the system's
// certificate store, redirects followed (at most 10, never from https to http, and the
// Authorization header only to the same scheme, host and port) unless a request says otherwise,
// one time limit on each whole request, and a default user agent. Any number of requests may run at
// once from any tasks; a request waits without holding a thread (see perform_transfer), and
// connections are kept for the next request. DNS answers and TLS sessions are shared between
// requests.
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

  // Sends the request and reads the whole answer, whatever its status. Fails with a network
  // error when the request cannot be formed, sent or read in time, and as unreadable when a
  // successful answer is longer than the request allows.
  Task<ApiResult<HttpAnswer>> send(HttpRequest request) const;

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

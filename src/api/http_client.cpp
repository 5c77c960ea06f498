/*
 * Implements HttpClient over libcurl. send checks and copies the request into a CurlRequest, runs
 * it with run_curl_request, and maps the outcome to an answer or an ApiError. Impl owns a curl
 * share handle, guarded by one mutex per lock data kind; each transfer gets that handle so DNS and
 * TLS session data are reused. shared_http_client builds one static client on first use.
 */
#include "api/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "base/c_ptr.hpp"
#include "base/curl_request.hpp"
#include "base/curl_transport.hpp"

namespace velmora {

namespace {

using CurlShare = UniqueCPtr<CURLSH, curl_share_cleanup>;

// Case folding for A–Z only; every other byte must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// libcurl sends a header value as given: a line break would start a header of its own, and no
// other control character but the tab is allowed in a field value.
bool safe_header_value(std::string_view value) {
  // For example, "a\r\nX: y" is refused while a tab is accepted.
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

// "timeout\r\n" becomes "timeout": line breaks turn into spaces and trailing spaces are dropped.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

}  // namespace

struct HttpClient::Impl {
  // Indexed by the curl_lock_data value that libcurl passes to lock and unlock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  CurlShare share;

  // When curl is not ready or the share cannot be made, share stays null and transfers get a null
  // share.
  Impl() {
    if (!curl_ready()) {
      return;
    }
    share.reset(curl_share_init());
    if (!share) {
      return;
    }
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    // `this` is handed to libcurl, and Impl stays at one address because the client holds it
    // through a unique_ptr.
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    // Connections are kept by each runtime's multi handle; these two are shared across them.
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
  }
};

HttpClient::HttpClient(Endpoints endpoints, std::chrono::milliseconds time_limit)
    : endpoints_(std::move(endpoints)), time_limit_(time_limit), impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

Task<ApiResult<HttpAnswer>> HttpClient::send(HttpRequest request) const {
  // Built before request.url is copied and the request's fields are moved.
  const std::string for_url = " for url (" + request.url + ")";

  CurlRequest transfer;
  transfer.user_agent = kDefaultUserAgent;
  for (auto& [name, value] : request.headers) {
    // A single bad header fails the whole request before anything is sent.
    if (!safe_header_value(value)) {
      co_return network_error("builder error" + for_url + ": the value of header `" + name +
                              "` holds a control character");
    }
    // Matched without regard to case. If several user-agent headers are given, the last one wins.
    if (ascii_iequals(name, "user-agent")) {
      transfer.user_agent = std::move(value);
    } else {
      transfer.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  transfer.url = request.url;
  transfer.post = request.method == HttpMethod::Post;
  transfer.body = std::move(request.body);
  // A secure request is never redirected to plain HTTP.
  if (request.url.starts_with("https://")) {
    transfer.redirect_protocols = "https";
  }
  transfer.follow_redirects = request.follow_redirects;
  transfer.time_limit = time_limit_;
  transfer.max_body_bytes = request.max_answer_bytes;
  transfer.share = impl_->share.get();

  // An empty result means the transfer could not be run at all.
  auto answer = co_await run_curl_request(std::move(transfer));
  if (!answer) {
    co_return client_unavailable_error();
  }
  // The status decides first: a 401 or a 429 of any length is still told as such.
  if (answer->too_long_to_use()) {
    // The limit is shown in whole MiB, rounded down, so the default 8 << 20 bytes shows as "8".
    co_return unreadable_answer_error("the answer is longer than " +
                                      std::to_string(request.max_answer_bytes >> 20) + " MiB");
  }
  if (answer->failed()) {
    // A failure after the headers arrived is reported as a body decoding error; one before them as
    // a sending error.
    const char* kind =
        answer->headers_complete ? "error decoding response body" : "error sending request";
    co_return network_error(kind + for_url + ": " + one_line(std::move(answer->error_text)));
  }
  co_return HttpAnswer{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

const HttpClient& shared_http_client() {
  // A function-local static is built once, even with concurrent first calls, and lives until the
  // process ends.
  static const HttpClient client(endpoints_from_environment());
  return client;
}

}  // namespace velmora

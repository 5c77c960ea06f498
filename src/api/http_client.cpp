#include "api/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "base/c_ptr.hpp"
#include "base/curl_transport.hpp"

namespace velmora {

namespace {

using CurlEasy = UniqueCPtr<CURL, curl_easy_cleanup>;
using CurlShare = UniqueCPtr<CURLSH, curl_share_cleanup>;
using CurlHeaders = UniqueCPtr<curl_slist, curl_slist_free_all>;

constexpr long kMaxRedirects = 10;

bool curl_ready() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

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
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

// libcurl drops a header written "name:" with nothing after it; "name;" sends it empty.
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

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

// What one transfer has seen so far. The headers of an answer are complete at the blank line
// that ends them; a redirect starts a new request and so a new answer.
struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  bool headers_complete = false;
  bool too_long = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n > transfer->max_body - transfer->body.size()) {
    transfer->too_long = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  try {
    transfer->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    transfer->headers_complete = true;
  } else if (line.starts_with("HTTP/")) {
    transfer->headers_complete = false;
  }
  return size * count;
}

int on_request_start(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->body.clear();
  transfer->headers_complete = false;
  return CURL_PREREQFUNC_OK;
}

}  // namespace

struct HttpClient::Impl {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  CurlShare share;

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
  const std::string for_url = " for url (" + request.url + ")";

  std::string user_agent(kDefaultUserAgent);
  CurlHeaders headers;
  const auto add_header = [&headers](const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended != nullptr) {
      headers.release();
      headers.reset(extended);
    }
    return extended != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    if (!safe_header_value(value)) {
      co_return network_error("builder error" + for_url + ": the value of header `" + name +
                              "` holds a control character");
    }
    if (ascii_iequals(name, "user-agent")) {
      user_agent = value;
    } else if (!add_header(header_line(name, value))) {
      co_return client_unavailable_error();
    }
  }
  // Small bodies only: never wait for a 100-continue.
  if (request.method == HttpMethod::Post && !add_header("Expect:")) {
    co_return client_unavailable_error();
  }

  CurlEasy handle(curl_ready() ? curl_easy_init() : nullptr);
  if (!handle) {
    co_return client_unavailable_error();
  }
  CURL* curl = handle.get();
  Transfer transfer;
  transfer.max_body = request.max_answer_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure request is never redirected to plain HTTP.
  const bool secure = request.url.starts_with("https://");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit_.count()));
  // An announced length over the limit ends the request before any of the body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.max_answer_bytes));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (impl_->share) {
    curl_easy_setopt(curl, CURLOPT_SHARE, impl_->share.get());
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_request_start);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  if (request.method == HttpMethod::Post) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = co_await perform_transfer(curl);
  if (transfer.too_long || code == CURLE_FILESIZE_EXCEEDED) {
    co_return unreadable_answer_error("the answer is longer than " +
                                      std::to_string(request.max_answer_bytes >> 20) + " MiB");
  }
  if (code != CURLE_OK) {
    const std::string detail =
        one_line(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    const char* kind =
        transfer.headers_complete ? "error decoding response body" : "error sending request";
    co_return network_error(kind + for_url + ": " + detail);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  co_return HttpAnswer{static_cast<std::uint16_t>(status), std::move(transfer.body)};
}

const HttpClient& shared_http_client() {
  static const HttpClient client(endpoints_from_environment());
  return client;
}

}  // namespace velmora

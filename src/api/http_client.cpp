#include "api/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "base/c_ptr.hpp"

namespace velmora {

namespace {

using CurlEasy = UniqueCPtr<CURL, curl_easy_cleanup>;
using CurlShare = UniqueCPtr<CURLSH, curl_share_cleanup>;
using CurlHeaders = UniqueCPtr<curl_slist, curl_slist_free_all>;

// Finished handles kept for their open connections; more than this are closed.
constexpr std::size_t kIdleHandles = 4;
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

// libcurl sends a header value as given, so a line break in it would start a header of its own.
bool safe_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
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
  bool headers_complete = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->body.append(data, size * count);
  return size * count;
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
  std::mutex idle_mutex;
  std::vector<CurlEasy> idle;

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
    // The connection cache is not shared: libcurl does not support that across threads.
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Impl() {
    idle.clear();  // every handle lets go of the share before it goes
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
  }

  CurlEasy take_handle() {
    {
      std::lock_guard guard(idle_mutex);
      if (!idle.empty()) {
        CurlEasy handle = std::move(idle.back());
        idle.pop_back();
        curl_easy_reset(handle.get());
        return handle;
      }
    }
    return curl_ready() ? CurlEasy(curl_easy_init()) : CurlEasy();
  }

  void give_back(CurlEasy handle) {
    std::lock_guard guard(idle_mutex);
    if (idle.size() < kIdleHandles) {
      idle.push_back(std::move(handle));
    }
  }
};

HttpClient::HttpClient(Endpoints endpoints, std::chrono::milliseconds time_limit)
    : endpoints_(std::move(endpoints)), time_limit_(time_limit), impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

ApiResult<HttpAnswer> HttpClient::perform(const HttpRequest& request) const {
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
      return network_error("builder error" + for_url + ": the value of header `" + name +
                           "` holds a line break or a NUL character");
    }
    if (ascii_iequals(name, "user-agent")) {
      user_agent = value;
    } else if (!add_header(name + ": " + value)) {
      return client_unavailable_error();
    }
  }
  // Small bodies only: never wait for a 100-continue.
  if (request.method == HttpMethod::Post && !add_header("Expect:")) {
    return client_unavailable_error();
  }

  CurlEasy handle = impl_->take_handle();
  if (!handle) {
    return client_unavailable_error();
  }
  CURL* curl = handle.get();
  Transfer transfer;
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

  const CURLcode code = curl_easy_perform(curl);
  // The handle must not point at this frame's buffers once it is idle.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    const std::string detail =
        one_line(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    const char* kind =
        transfer.headers_complete ? "error decoding response body" : "error sending request";
    impl_->give_back(std::move(handle));
    return network_error(kind + for_url + ": " + detail);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  impl_->give_back(std::move(handle));
  return HttpAnswer{static_cast<std::uint16_t>(status), std::move(transfer.body)};
}

const HttpClient& shared_http_client() {
  static const HttpClient client(endpoints_from_environment());
  return client;
}

}  // namespace velmora

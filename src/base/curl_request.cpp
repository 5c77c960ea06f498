#include "base/curl_request.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/c_ptr.hpp"
#include "base/curl_transport.hpp"

namespace velmora {

namespace {

using CurlEasy = UniqueCPtr<CURL, curl_easy_cleanup>;
using CurlHeaders = UniqueCPtr<curl_slist, curl_slist_free_all>;

constexpr long kMaxRedirects = 10;

// libcurl drops a header written "name:" with nothing after it; "name;" sends it empty.
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

bool append_header(CurlHeaders& headers, const std::string& line) {
  curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
  if (extended == nullptr) {
    return false;
  }
  (void)headers.release();  // the extended list still holds it
  headers.reset(extended);
  return true;
}

// What one transfer has seen so far. The headers of an answer are complete at the blank line
// that ends them; a redirect or an interim answer starts a new one.
struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  const std::function<void(std::size_t)>* on_piece = nullptr;
  long status = 0;
  std::optional<std::size_t> announced_length{};
  bool headers_complete = false;
  bool too_long = false;

  bool successful() const { return status >= 200 && status <= 299; }
};

// The number after the first blank of "HTTP/1.1 403 Forbidden"; 0 when there is none.
long status_of(std::string_view status_line) {
  const auto blank = status_line.find(' ');
  long status = 0;
  if (blank != std::string_view::npos) {
    const char* digits = status_line.data() + blank + 1;
    std::from_chars(digits, status_line.data() + status_line.size(), status);
  }
  return status;
}

// The value of a "Content-Length: 123" line; none for any other line.
std::optional<std::size_t> announced_length_of(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size() || !std::equal(kName.begin(), kName.end(), line.begin(),
                                                [](char a, char b) { return a == (b | 0x20); })) {
    return std::nullopt;
  }
  line.remove_prefix(kName.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), length);
  if (error != std::errc() || end == line.data()) {
    return std::nullopt;
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::size_t room = transfer->max_body - transfer->body.size();
  try {
    // Only a successful answer must be read whole; of any other, its start is enough to show.
    const std::size_t kept = n <= room ? n : transfer->successful() ? 0 : room;
    transfer->body.append(data, kept);
    if (kept > 0 && *transfer->on_piece) {
      (*transfer->on_piece)(kept);
    }
  } catch (...) {
    return 0;  // nothing unwinds through libcurl's frames
  }
  if (n > room) {
    transfer->too_long = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    transfer->headers_complete = true;
    // An announced successful body over the limit is refused before any of it is read.
    if (transfer->successful() && transfer->announced_length &&
        *transfer->announced_length > transfer->max_body) {
      transfer->too_long = true;
      return 0;  // libcurl ends the transfer with a write error
    }
  } else if (line.starts_with("HTTP/")) {
    transfer->headers_complete = false;
    transfer->status = status_of(line);
    transfer->announced_length.reset();
  } else if (auto length = announced_length_of(line)) {
    transfer->announced_length = length;
  }
  return size * count;
}

int on_request_start(void* user, char*, char*, int, int) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->body.clear();
  transfer->headers_complete = false;
  return CURL_PREREQFUNC_OK;
}

}  // namespace

Task<Result<CurlAnswer>> run_curl_request(CurlRequest request) {
  const Failure not_started = fail("failed to start an HTTP request");
  CurlHeaders headers;
  for (const auto& [name, value] : request.headers) {
    if (!append_header(headers, header_line(name, value))) {
      co_return not_started;
    }
  }
  // Small bodies only: never wait for a 100-continue.
  if (request.post && !append_header(headers, "Expect:")) {
    co_return not_started;
  }
  CurlEasy handle(curl_ready() ? curl_easy_init() : nullptr);
  if (!handle) {
    co_return not_started;
  }

  CURL* curl = handle.get();
  Transfer transfer{.body = {}, .max_body = request.max_body_bytes, .on_piece = &request.on_piece};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  if (request.stall_limit) {
    const StallLimit& stall = *request.stall_limit;
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, stall.min_bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.period.count()));
    // The speed is looked at only once connected; a connection that never comes counts too.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(stall.period).count()));
  }
  if (!request.user_agent.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (request.share != nullptr) {
    curl_easy_setopt(curl, CURLOPT_SHARE, request.share);
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_request_start);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  if (request.post) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  CurlAnswer answer;
  answer.code = co_await perform_transfer(curl);
  answer.too_long = transfer.too_long;
  answer.headers_complete = transfer.headers_complete;
  if (answer.code != CURLE_OK) {
    answer.error_text = error_text[0] != '\0' ? error_text : curl_easy_strerror(answer.code);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(transfer.body);
  co_return answer;
}

}  // namespace velmora

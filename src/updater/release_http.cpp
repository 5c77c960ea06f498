#include "updater/release_http.hpp"

#include <curl/curl.h>

#include <optional>

#include "base/c_ptr.hpp"
#include "base/curl_transport.hpp"
#include "base/url.hpp"

namespace velmora {

namespace {

using CurlEasy = UniqueCPtr<CURL, curl_easy_cleanup>;
using CurlHeaders = UniqueCPtr<curl_slist, curl_slist_free_all>;
struct Download {
  std::string body;
  const std::function<void(std::size_t)>* on_piece = nullptr;
  bool too_long = false;
};

size_t append_piece(char* data, size_t size, size_t count, void* user) noexcept {
  auto* download = static_cast<Download*>(user);
  const auto n = size * count;
  if (n > kMaxReleaseBytes - download->body.size()) {
    download->too_long = true;
    return 0;
  }
  try {
    download->body.append(data, n);
    if (*download->on_piece) {
      (*download->on_piece)(n);
    }
  } catch (...) {
    return 0;  // curl reports a write error; nothing unwinds through its frames
  }
  return n;
}

}  // namespace

bool UpdateUrlPolicy::allows(std::string_view url) const {
  // Control characters and spaces never belong in an address we hand to curl.
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      return false;
    }
  }
  const auto parts = parse_url(url);
  if (!parts) {
    return false;
  }
  if (parts->scheme == "https") {
    return url.starts_with("https://");
  }
  if (!allow_loopback_http || parts->scheme != "http" || !url.starts_with("http://")) {
    return false;
  }
  return parts->host && is_loopback_host(*parts->host);
}

Task<Result<ReleaseAnswer>> updater_get(std::string url, std::string accept, UpdateUrlPolicy policy,
                                        std::function<void(std::size_t)> on_piece) {
  if (!policy.allows(url)) {
    co_return fail("The update address must use https: " + url);
  }
  CurlEasy curl(curl_easy_init());
  if (!curl) {
    co_return fail("failed to start an HTTP request");
  }
  const std::string accept_header = "Accept: " + accept;
  CurlHeaders headers(curl_slist_append(nullptr, accept_header.c_str()));
  if (!headers) {
    co_return fail("failed to start an HTTP request");
  }
  const char* protocols = policy.allow_loopback_http ? "http,https" : "https";
  Download download{.body = {}, .on_piece = &on_piece};
  char error[CURL_ERROR_SIZE] = {};

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_piece);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);

  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReleaseBytes));

  const CURLcode code = co_await perform_transfer(h);
  if (download.too_long || code == CURLE_FILESIZE_EXCEEDED) {
    co_return fail("the download is larger than " + std::to_string(kMaxReleaseBytes >> 20) +
                   " MiB");
  }
  if (code != CURLE_OK) {
    co_return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
  }
  ReleaseAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(download.body);
  co_return answer;
}

}  // namespace velmora

#pragma once

// A real HTTP server on 127.0.0.1 that stands in for a provider: answers are scripted per path,
// and every request is recorded as it arrived.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // path and query exactly as sent
  httplib::Headers headers;
  std::string body;

  // The first value of a header (names compare without case), or none.
  std::optional<std::string> header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::size_t header_count(const std::string& name) const { return headers.count(name); }
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackServer() {
    const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
      Handler handler;
      {
        std::lock_guard guard(mutex_);
        requests_.push_back(RecordedRequest{request.method, request.path, request.target,
                                            request.headers, request.body});
        if (const auto it = handlers_.find(request.path); it != handlers_.end()) {
          handler = it->second;
        }
      }
      if (handler) {
        handler(request, response);
      } else {
        response.status = 404;
      }
    };
    // Headers and body go out in separate writes; without this, each answer waits for the
    // client's delayed acknowledgement (about 40 ms on Linux).
    server_.set_tcp_nodelay(true);
    server_.Get(".*", dispatch);
    server_.Post(".*", dispatch);
    server_.Put(".*", dispatch);
    server_.Delete(".*", dispatch);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      throw std::runtime_error("loopback server: no port");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  ~LoopbackServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }

  // "http://127.0.0.1:PORT" followed by the path (and query).
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Every request for `path`, whatever its method, gets this handler.
  void handle(const std::string& path, Handler handler) {
    std::lock_guard guard(mutex_);
    handlers_[path] = std::move(handler);
  }

  // Every request for `path` gets this status and body.
  void answer(const std::string& path, int status, std::string body,
              std::string content_type = "application/json") {
    handle(path, [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, content_type);
    });
  }

  // This status and body, sent in chunks of 64 KiB without a Content-Length: the length is found
  // only while the body comes.
  void answer_chunked(const std::string& path, int status, std::string body) {
    auto shared = std::make_shared<const std::string>(std::move(body));
    handle(path, [status, shared](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_chunked_content_provider(
          "application/json", [shared](std::size_t at, httplib::DataSink& sink) {
            const std::size_t n = std::min<std::size_t>(65536, shared->size() - at);
            sink.write(shared->data() + at, n);
            if (at + n == shared->size()) {
              sink.done();
            }
            return true;
          });
    });
  }

  // The status and headers at once, with a Content-Length of `declared` bytes, then only `sent`
  // of them before the connection closes: a body that cannot be read.
  void answer_truncated(const std::string& path, int status, std::size_t declared,
                        std::size_t sent) {
    handle(path, [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content_provider(declared, "application/json",
                                    [sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      const std::string part(sent, 'x');
                                      sink.write(part.data(), part.size());
                                      return false;
                                    });
    });
  }

  // The status and headers at once, then one byte of body every `interval`, for `total`.
  void answer_trickled(const std::string& path, std::chrono::milliseconds interval,
                       std::chrono::milliseconds total) {
    handle(path, [this, interval, total](const httplib::Request&, httplib::Response& response) {
      response.status = 200;
      response.set_chunked_content_provider(
          "application/json", [this, interval, total](std::size_t, httplib::DataSink& sink) {
            const auto end = std::chrono::steady_clock::now() + total;
            while (!stopping_ && std::chrono::steady_clock::now() < end) {
              if (!sink.write(" ", 1)) {
                return false;
              }
              std::this_thread::sleep_for(interval);
            }
            sink.write("{}", 2);
            sink.done();
            return true;
          });
    });
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }

  RecordedRequest last_request() const {
    std::lock_guard guard(mutex_);
    if (requests_.empty()) {
      throw std::runtime_error("loopback server: no request");
    }
    return requests_.back();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port that nothing listens on: connections to it are refused.
inline int refused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("loopback server: no free port");
  }
  ::close(fd);  // bound but never listening, and now closed
  return ntohs(address.sin_port);
}

}  // namespace velmora::testing

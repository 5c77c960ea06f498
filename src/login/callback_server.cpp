#include "login/callback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/debug_text.hpp"
#include "base/form_urlencoded.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The listener looks at its cancel flag and its deadline at least this often.
constexpr auto kPollInterval = 120ms;
// Requests are cut at this size; only the request line matters.
constexpr std::size_t kRequestLimit = 8192;
// Each connection's time to bring its request line, and then to take its answer.
constexpr auto kRequestWait = 1s;
// After answering, the rest of the request is read and dropped for at most this long.
constexpr auto kDrainWait = 500ms;

constexpr std::string_view kSuccessPage =
    "<!doctype html><html lang=vi><meta charset=utf-8><title>Velmora</title><body "
    "style='font:16px -apple-system,Segoe UI,sans-serif;max-width:30rem;margin:16vh "
    "auto;text-align:center;color:#1f1e1c'><h2 style='color:#c96442'>Đã đăng nhập xong</h2><p>Anh "
    "có thể đóng tab này và quay lại Velmora trên thanh menu.</p></body>";
constexpr std::string_view kFailurePage =
    "<!doctype html><html lang=vi><meta charset=utf-8><title>Velmora</title><body "
    "style='font:16px -apple-system,Segoe UI,sans-serif;max-width:30rem;margin:16vh "
    "auto;text-align:center;color:#1f1e1c'><h2 style='color:#c8372d'>Chưa nhận được mã</h2><p>Anh "
    "đóng tab này rồi thử đăng nhập lại từ Velmora.</p></body>";
constexpr std::string_view kNoCodeText = "Claude không trả mã đăng nhập.";

Failure system_failure(int error) {
  return fail(std::system_category().message(error));
}

const std::string* first_value(const FormPairs& pairs, std::string_view key) {
  const auto found = std::find_if(pairs.begin(), pairs.end(),
                                  [key](const auto& pair) { return pair.first == key; });
  return found == pairs.end() ? nullptr : &found->second;
}

// The outcome of a request for /callback with this query.
CallbackOutcome outcome_of(std::string_view query) {
  const FormPairs pairs = form_urlencoded_parse(query);
  if (const std::string* code = first_value(pairs, "code")) {
    const std::string* state = first_value(pairs, "state");
    return {CallbackOutcome::Code{*code, state ? std::optional(*state) : std::nullopt}};
  }
  for (const std::string_view key : {"error_description", "error"}) {
    if (const std::string* text = first_value(pairs, key)) {
      return {CallbackOutcome::Failed{*text}};
    }
  }
  return {CallbackOutcome::Failed{std::string(kNoCodeText)}};
}

// The query of a request for exactly /callback (compared bytewise, undecoded); nothing for any
// other request, one without a target included.
std::optional<std::string_view> callback_query(std::string_view request) {
  const std::string_view line = request.substr(0, request.find('\n'));
  const auto words = split_whitespace(line);
  if (words.size() < 2) {
    return std::nullopt;
  }
  const std::string_view target = words[1];
  const std::size_t mark = target.find('?');
  if (target.substr(0, mark) != "/callback") {
    return std::nullopt;
  }
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

bool is_transient_accept_error(int error) {
  // Linux reports a connection that failed while it waited in the queue as an error of accept;
  // it concerns that connection only, and the listener goes on.
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

std::string answer_for(std::string_view body) {
  std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  answer += body;
  return answer;
}

// One accepted connection, served step by step beside all the others, each within its own
// bounded waits: a connection that says nothing delays no one else.
//
// A request is normally read whole at once, but a slow or split write must not turn a browser's
// request into an empty one: the connection gets a bounded time to bring its request line (up to
// its line feed) before what came is answered. After answering, the rest of the request is read
// and dropped for a short while before the close: closing with unread input makes the kernel
// reset the connection, and a reset can destroy the answer before the browser reads it.
struct Connection {
  enum class Phase { Reading, Writing, Draining, Done };

  UniqueFd fd;
  Phase phase = Phase::Reading;
  Clock::time_point until;
  std::string request;
  std::string answer;
  std::size_t sent = 0;
  // The outcome of the /callback request, handed over once its answer is written.
  std::optional<CallbackOutcome> outcome;

  short events() const { return phase == Phase::Writing ? POLLOUT : POLLIN; }
};

class CallbackListener {
 public:
  CallbackListener(UniqueFd listener, CallbackSender sender,
                   std::shared_ptr<std::atomic<bool>> cancel, Clock::duration lifetime)
      : listener_(std::move(listener)),
        sender_(std::move(sender)),
        cancel_(std::move(cancel)),
        deadline_(Clock::now() + lifetime) {}

  void run() {
    std::vector<pollfd> entries;
    for (;;) {
      if (cancel_->load(std::memory_order_relaxed)) {
        return;
      }
      const auto now = Clock::now();
      if (listener_ && now > deadline_) {
        sender_.send({CallbackOutcome::Cancelled{}});
        return;
      }
      for (Connection& connection : connections_) {
        if (now >= connection.until) {
          timed_out(connection);
        }
      }
      std::erase_if(connections_, [](const Connection& c) { return c.phase == Phase::Done; });
      if (!listener_ && connections_.empty()) {
        return;  // the callback came and every connection is finished
      }

      entries.clear();
      auto wake = now + kPollInterval;
      if (listener_) {
        entries.push_back({listener_.get(), POLLIN, 0});
      }
      for (const Connection& connection : connections_) {
        entries.push_back({connection.fd.get(), connection.events(), 0});
        wake = std::min(wake, connection.until);
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      if (::poll(entries.data(), entries.size(), static_cast<int>(std::max<long>(wait, 0))) < 0 &&
          errno != EINTR) {
        return;
      }

      std::size_t next = 0;
      const bool accepting = static_cast<bool>(listener_);
      const bool listener_ready = accepting && entries[next++].revents != 0;
      // Connections accepted below are served from the next round on.
      const std::size_t polled = connections_.size();
      for (std::size_t i = 0; i < polled; ++i, ++next) {
        if (entries[next].revents != 0) {
          step(connections_[i]);
        }
      }
      if (listener_ready && !accept_all()) {
        return;
      }
    }
  }

 private:
  using Phase = Connection::Phase;

  // Accepts every connection waiting in the queue; false when the listener failed for good.
  bool accept_all() {
    while (listener_) {
      UniqueFd connection(
          ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
          // Out of descriptors: the connection that waited longest makes room.
          if (!drop_oldest()) {
            return true;
          }
          continue;
        }
        return is_transient_accept_error(error);
      }
      if (connections_.size() >= kMaxConnections) {
        drop_oldest();
      }
      Connection& added = connections_.emplace_back();
      added.fd = std::move(connection);
      added.until = Clock::now() + kRequestWait;
    }
    return true;
  }

  bool drop_oldest() {
    const auto oldest = std::find_if(connections_.begin(), connections_.end(), [](const auto& c) {
      return c.phase != Phase::Done && !c.outcome;
    });
    if (oldest == connections_.end()) {
      return false;
    }
    connections_.erase(oldest);
    return true;
  }

  void step(Connection& connection) {
    switch (connection.phase) {
      case Phase::Reading:
        return read_more(connection);
      case Phase::Writing:
        return write_more(connection);
      case Phase::Draining:
        return drain(connection);
      case Phase::Done:
        return;
    }
  }

  void timed_out(Connection& connection) {
    switch (connection.phase) {
      case Phase::Reading:
        return answer(connection);  // what came so far
      case Phase::Writing:
        return finish(connection);  // the peer does not take the answer
      case Phase::Draining:
      case Phase::Done:
        connection.phase = Phase::Done;
        return;
    }
  }

  void read_more(Connection& connection) {
    char chunk[kRequestLimit];
    while (connection.request.size() < kRequestLimit) {
      const ssize_t n =
          ::recv(connection.fd.get(), chunk, kRequestLimit - connection.request.size(), 0);
      if (n > 0) {
        const std::size_t searched = connection.request.size();
        connection.request.append(chunk, static_cast<std::size_t>(n));
        if (connection.request.find('\n', searched) != std::string::npos) {
          break;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;  // more may come within the wait
      }
      if (n < 0) {
        connection.request.clear();  // a failed read gives no bytes
      }
      break;
    }
    answer(connection);
  }

  void answer(Connection& connection) {
    const std::string text = utf8_lossy(connection.request);
    const auto query = callback_query(text);
    if (!query) {
      connection.answer = answer_for("");
    } else {
      // This request ends the listener: free the port before answering, so that once the
      // browser has the page no one else can reach this listener. The connections already
      // open are still served, each within its own waits.
      listener_.reset();
      CallbackOutcome outcome = outcome_of(*query);
      const bool has_code = std::holds_alternative<CallbackOutcome::Code>(outcome.value);
      connection.answer = answer_for(has_code ? kSuccessPage : kFailurePage);
      connection.outcome = std::move(outcome);
    }
    connection.request.clear();
    connection.phase = Phase::Writing;
    connection.until = Clock::now() + kRequestWait;
    write_more(connection);
  }

  void write_more(Connection& connection) {
    while (connection.sent < connection.answer.size()) {
      const ssize_t n = ::send(connection.fd.get(), connection.answer.data() + connection.sent,
                               connection.answer.size() - connection.sent, MSG_NOSIGNAL);
      if (n >= 0) {
        connection.sent += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else if (errno != EINTR) {
        break;  // failures are ignored: the answer is all the peer gets
      }
    }
    finish(connection);
  }

  // Hands over the callback's outcome once its answer went out, ends our side of the
  // connection and starts draining the peer's.
  void finish(Connection& connection) {
    if (connection.outcome) {
      sender_.send(*std::exchange(connection.outcome, std::nullopt));
    }
    ::shutdown(connection.fd.get(), SHUT_WR);
    connection.answer.clear();
    connection.phase = Phase::Draining;
    connection.until = Clock::now() + kDrainWait;
    drain(connection);
  }

  static void drain(Connection& connection) {
    char sink[4096];
    for (;;) {
      const ssize_t n = ::recv(connection.fd.get(), sink, sizeof sink, 0);
      if (n > 0 || (n < 0 && errno == EINTR)) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      }
      connection.phase = Phase::Done;
      return;
    }
  }

  // Beyond this many open connections, the one that waited longest is closed.
  static constexpr std::size_t kMaxConnections = 512;

  UniqueFd listener_;
  CallbackSender sender_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  Clock::time_point deadline_;
  std::vector<Connection> connections_;
};

void serve_login_callback(UniqueFd listener, CallbackSender sender,
                          std::shared_ptr<std::atomic<bool>> cancel, Clock::duration lifetime) {
  CallbackListener(std::move(listener), std::move(sender), std::move(cancel), lifetime).run();
}

}  // namespace

std::string debug_text(const CallbackOutcome& outcome) {
  if (const auto* code = std::get_if<CallbackOutcome::Code>(&outcome.value)) {
    return "Code { code: " + debug_quoted(code->code) +
           ", state: " + (code->state ? "Some(" + debug_quoted(*code->state) + ")" : "None") + " }";
  }
  if (const auto* failed = std::get_if<CallbackOutcome::Failed>(&outcome.value)) {
    return "Failed(" + debug_quoted(failed->text) + ")";
  }
  return "Cancelled";
}

Result<CallbackServer> start_callback_server(CallbackSender sender,
                                             std::chrono::steady_clock::duration lifetime) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) {
    return system_failure(errno);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system chooses a free port
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    return system_failure(errno);
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return system_failure(errno);
  }
  CallbackServer server{std::make_shared<std::atomic<bool>>(false), ntohs(address.sin_port)};
  try {
    // If the thread cannot start, its arguments are destroyed with it: the listener closes and
    // the channel with it.
    std::thread(serve_login_callback, std::move(listener), std::move(sender), server.cancel,
                lifetime)
        .detach();
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  }
  return server;
}

}  // namespace velmora

#include "login/callback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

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
// Each connection's time to bring its whole request line; a browser's request that arrives in
// pieces must not be taken for what its first piece says.
constexpr auto kRequestWait = 10s;
// Then its time to take the answer.
constexpr auto kAnswerWait = 1s;
// After answering, the rest of the request is read and dropped for at most this long.
constexpr auto kDrainWait = 500ms;
// Beyond this many open connections, one that is worth least is closed.
constexpr std::size_t kMaxConnections = 512;
// While no descriptor is free and no connection can make room, the listening sockets are left
// alone this long: they stay readable, and watching them would spin.
constexpr auto kAcceptPause = 100ms;
// Connections accepted from one listening socket before the others are looked at again: a flood
// of new connections must not keep the listener from reading the browser's request.
constexpr int kAcceptsPerRound = 64;
// Ports tried before giving up when each one turns out to be taken on [::1].
constexpr int kPortAttempts = 16;
constexpr int kBacklog = 128;
constexpr std::string_view kThreadName = "velmora-login";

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

std::error_code last_error() {
  return {errno, std::system_category()};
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

bool is_out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::string answer_for(std::string_view body) {
  std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  answer += body;
  return answer;
}

// A non-blocking TCP socket bound to `address`, not listening yet.
template <typename Address>
Result<UniqueFd, std::error_code> bind_socket(const Address& address) {
  constexpr bool kIsIpv6 = std::is_same_v<Address, sockaddr_in6>;
  UniqueFd fd(
      ::socket(kIsIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    return last_error();
  }
  if constexpr (kIsIpv6) {
    // IPv6 alone: the IPv4 loopback has a socket of its own.
    const int only = 1;
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) {
      return last_error();
    }
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return last_error();
  }
  return fd;
}

// The listening sockets of one listener, both on `port`.
struct LoopbackSockets {
  UniqueFd ipv4;
  UniqueFd ipv6;  // none where the system has no IPv6 loopback
  std::uint16_t port = 0;
};

// Browsers try [::1] before 127.0.0.1 for "localhost": a port held on one address only would
// leave the other to any local process, which would then receive the browser's code and state.
Result<LoopbackSockets, std::error_code> bind_loopback() {
  // Ports found taken on [::1] stay bound on 127.0.0.1 until this ends, so that the system
  // offers a different one at each attempt.
  std::vector<UniqueFd> refused;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    sockaddr_in ipv4_address{};
    ipv4_address.sin_family = AF_INET;
    ipv4_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ipv4_address.sin_port = 0;  // the system chooses a free port
    auto ipv4 = bind_socket(ipv4_address);
    if (!ipv4) {
      return ipv4.error();
    }
    socklen_t length = sizeof ipv4_address;
    if (::getsockname(ipv4->get(), reinterpret_cast<sockaddr*>(&ipv4_address), &length) != 0) {
      return last_error();
    }
    sockaddr_in6 ipv6_address{};
    ipv6_address.sin6_family = AF_INET6;
    ipv6_address.sin6_addr = in6addr_loopback;
    ipv6_address.sin6_port = ipv4_address.sin_port;
    auto ipv6 = bind_socket(ipv6_address);
    const std::uint16_t port = ntohs(ipv4_address.sin_port);
    if (ipv6) {
      return LoopbackSockets{std::move(ipv4).value(), std::move(ipv6).value(), port};
    }
    const std::error_code error = ipv6.error();
    if (error == std::errc::address_family_not_supported ||
        error == std::errc::address_not_available) {
      return LoopbackSockets{std::move(ipv4).value(), UniqueFd(), port};  // no IPv6 loopback
    }
    if (error != std::errc::address_in_use) {
      return error;
    }
    refused.push_back(std::move(ipv4).value());
  }
  return std::error_code(EADDRINUSE, std::system_category());
}

// One accepted connection, served step by step beside all the others, each within its own
// bounded waits: a connection that says nothing delays no one else.
//
// A request counts once its line has ended (or the buffer is full, or the peer has finished
// sending): a browser's request that arrives in pieces is never taken for its first piece. One
// still incomplete at its deadline gets the empty answer. After answering, the rest of the
// request is read and dropped for a short while before the close: closing with unread input
// makes the kernel reset the connection, and a reset can destroy the answer before the browser
// reads it.
struct Connection {
  enum class Phase { Reading, Writing, Draining, Done };

  UniqueFd fd;
  Phase phase = Phase::Reading;
  Clock::time_point until;
  std::string request;
  // While reading: what came so far can still become a request for /callback.
  bool may_be_callback = true;
  // It carries the answer to the request for /callback.
  bool is_callback = false;
  std::string answer;
  std::size_t sent = 0;
  // The outcome of the /callback request, handed over once its answer is written.
  std::optional<CallbackOutcome> outcome;

  short events() const { return phase == Phase::Writing ? POLLOUT : POLLIN; }
};

// What closing a connection to make room would lose, least first.
enum class Worth {
  Answered,       // its answer is written or on its way: only the drain is cut short
  NotCallback,    // its request line can no longer be for /callback
  Silent,         // it has sent nothing yet
  MaybeCallback,  // what it sent can still become the browser's request for /callback
  Callback,       // it carries the callback's answer
};
// A connection worth this much or more is never closed to make room: the browser's request is
// never lost to connections that have sent less.
constexpr Worth kNeverClosed = Worth::MaybeCallback;

Worth worth_of(const Connection& connection) {
  if (connection.is_callback) {
    return Worth::Callback;
  }
  if (connection.phase != Connection::Phase::Reading) {
    return Worth::Answered;
  }
  if (connection.request.empty()) {
    return Worth::Silent;
  }
  return connection.may_be_callback ? Worth::MaybeCallback : Worth::NotCallback;
}

class CallbackListener {
 public:
  CallbackListener(LoopbackSockets sockets, CallbackSender sender,
                   std::shared_ptr<std::atomic<bool>> cancel, Clock::duration lifetime)
      : listeners_{std::move(sockets.ipv4), std::move(sockets.ipv6)},
        sender_(std::move(sender)),
        cancel_(std::move(cancel)),
        deadline_(Clock::now() + lifetime) {}

  void run() {
    std::vector<pollfd> entries;
    std::array<int, 2> polled_listeners{};
    for (;;) {
      if (cancel_->load(std::memory_order_relaxed)) {
        return;
      }
      const auto now = Clock::now();
      if (listening() && now > deadline_) {
        sender_.send({CallbackOutcome::Cancelled{}});
        return;
      }
      for (Connection& connection : connections_) {
        if (now >= connection.until) {
          timed_out(connection);
        }
      }
      std::erase_if(connections_, [](const Connection& c) { return c.phase == Phase::Done; });
      if (!listening() && connections_.empty()) {
        return;  // the callback came and every connection is finished
      }

      entries.clear();
      auto wake = now + kPollInterval;
      const bool accepting = listening() && now >= accept_paused_until_ && has_room();
      if (listening() && now < accept_paused_until_) {
        wake = std::min(wake, accept_paused_until_);
      }
      std::size_t listener_entries = 0;
      for (const UniqueFd& listener : listeners_) {
        if (accepting && listener) {
          polled_listeners[listener_entries++] = listener.get();
          entries.push_back({listener.get(), POLLIN, 0});
        }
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

      // Connections accepted below are served from the next round on.
      const std::size_t polled = connections_.size();
      for (std::size_t i = 0; i < polled; ++i) {
        if (entries[listener_entries + i].revents != 0) {
          step(connections_[i]);
        }
      }
      for (std::size_t i = 0; i < listener_entries; ++i) {
        if (entries[i].revents != 0 && !accept_waiting(polled_listeners[i])) {
          return;
        }
      }
    }
  }

 private:
  using Phase = Connection::Phase;

  bool listening() const { return static_cast<bool>(listeners_[0]); }

  // Accepts connections waiting on `listener` while there is room; false when it failed for
  // good.
  bool accept_waiting(int listener) {
    for (int round = 0; round < kAcceptsPerRound && listening() && has_room(); ++round) {
      UniqueFd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!accepted) {
        const int error = errno;
        if (!is_out_of_descriptors(error)) {
          return is_transient_accept_error(error);
        }
        if (!close_least_worth()) {
          // The connections waiting stay queued until a descriptor is free.
          accept_paused_until_ = Clock::now() + kAcceptPause;
          return true;
        }
        continue;
      }
      if (connections_.size() >= kMaxConnections) {
        close_least_worth();
      }
      Connection& added = connections_.emplace_back();
      added.fd = std::move(accepted);
      added.until = Clock::now() + kRequestWait;
    }
    return true;
  }

  // Room for one more connection: below the cap, or one that may be closed for it.
  bool has_room() const {
    return connections_.size() < kMaxConnections ||
           std::any_of(connections_.begin(), connections_.end(),
                       [](const Connection& c) { return worth_of(c) < kNeverClosed; });
  }

  // The connection that closing loses least, the oldest of those worth as little; none when
  // every one is worth keeping.
  std::vector<Connection>::const_iterator least_worth() const {
    auto least = connections_.end();
    Worth least_value = kNeverClosed;
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (const Worth value = worth_of(*it); value < least_value) {
        least = it;
        least_value = value;
        if (value == Worth::Answered) {
          break;  // none is worth less
        }
      }
    }
    return least;
  }

  bool close_least_worth() {
    const auto least = least_worth();
    if (least == connections_.end()) {
      return false;
    }
    connections_.erase(least);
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
        connection.request.clear();  // a request line that never ended is no request
        return answer(connection);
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
        // More may come within the wait.
        connection.may_be_callback = may_become_callback_request(connection.request);
        return;
      }
      if (n < 0) {
        connection.request.clear();  // a failed read gives no bytes
      }
      break;  // the peer has finished sending: what came is the request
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
      for (UniqueFd& listener : listeners_) {
        listener.reset();
      }
      CallbackOutcome outcome = callback_outcome(*query);
      const bool has_code = std::holds_alternative<CallbackOutcome::Code>(outcome.value);
      connection.answer = answer_for(has_code ? kSuccessPage : kFailurePage);
      connection.outcome = std::move(outcome);
      connection.is_callback = true;
    }
    connection.request.clear();
    connection.phase = Phase::Writing;
    connection.until = Clock::now() + kAnswerWait;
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

  // 127.0.0.1, then [::1] (none without an IPv6 loopback); both closed once the callback came.
  std::array<UniqueFd, 2> listeners_;
  CallbackSender sender_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  Clock::time_point deadline_;
  Clock::time_point accept_paused_until_;
  std::vector<Connection> connections_;
};

void serve_login_callback(LoopbackSockets sockets, CallbackSender sender,
                          std::shared_ptr<std::atomic<bool>> cancel, Clock::duration lifetime) {
  CallbackListener(std::move(sockets), std::move(sender), std::move(cancel), lifetime).run();
}

}  // namespace

Result<CallbackServer> start_callback_server(CallbackSender sender,
                                             std::chrono::steady_clock::duration lifetime) {
  auto sockets = bind_loopback();
  if (!sockets) {
    return fail(sockets.error().message());
  }
  for (const UniqueFd* listener : {&sockets->ipv4, &sockets->ipv6}) {
    if (*listener && ::listen(listener->get(), kBacklog) != 0) {
      return fail(last_error().message());
    }
  }
  CallbackServer server{std::make_shared<std::atomic<bool>>(false), sockets->port};
  try {
    // If the thread cannot start, its arguments are destroyed with it: the sockets close and
    // the channel with them.
    std::thread thread(serve_login_callback, std::move(sockets).value(), std::move(sender),
                       server.cancel, lifetime);
    // The name that tools listing threads show (top -H, ps -L, a debugger).
    ::pthread_setname_np(thread.native_handle(), kThreadName.data());
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  }
  return server;
}

}  // namespace velmora

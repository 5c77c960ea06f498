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
// A request may not have arrived whole when its connection is accepted: the connection gets this
// long to bring its request line before it is answered as empty. Writing an answer waits no
// longer than this either.
constexpr auto kRequestWait = 1s;
// After answering, the rest of the request is read and dropped for at most this long before the
// close. Closing with unread input makes the kernel reset the connection, and a reset can destroy
// the answer before the browser reads it.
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

enum class Wait { Ready, TimedOut, Cancelled };

// Waits until `fd` reports `events` (or an error or hang-up), `until` passes, or the cancel flag
// is set, looking at the flag at least every poll interval.
Wait wait_for(int fd, short events, Clock::time_point until, const std::atomic<bool>& cancel) {
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) {
      return Wait::Cancelled;
    }
    const auto now = Clock::now();
    if (now >= until) {
      return Wait::TimedOut;
    }
    const auto slice = std::min<Clock::duration>(until - now, kPollInterval);
    const auto slice_ms = std::chrono::ceil<std::chrono::milliseconds>(slice).count();
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(slice_ms));
    if (ready > 0 || (ready < 0 && errno != EINTR)) {
      return Wait::Ready;  // a failing poll lets the following call report the fault
    }
  }
}

// The request as it arrived: the bytes up to and including the request line's line feed, or
// what came before the peer finished sending, the buffer filled or the wait ran out. A failed
// read gives no bytes. Nothing when the listener was cancelled meanwhile.
//
// A request is normally read whole at once, but a slow or split write must not turn a browser's
// request into an empty one, and a silent peer must not hold the listener past its cancel flag
// or for long past its deadline: hence the bounded wait for the line feed.
std::optional<std::string> read_request(int fd, const std::atomic<bool>& cancel) {
  std::string request;
  const auto until = Clock::now() + kRequestWait;
  char chunk[kRequestLimit];
  while (request.size() < kRequestLimit) {
    const ssize_t n = ::recv(fd, chunk, kRequestLimit - request.size(), 0);
    if (n > 0) {
      const std::size_t searched = request.size();
      request.append(chunk, static_cast<std::size_t>(n));
      if (request.find('\n', searched) != std::string::npos) {
        break;
      }
      continue;
    }
    if (n == 0) {
      break;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::string();
    }
    switch (wait_for(fd, POLLIN, until, cancel)) {
      case Wait::Ready:
        continue;
      case Wait::TimedOut:
        return request;
      case Wait::Cancelled:
        return std::nullopt;
    }
  }
  return request;
}

// Writes the whole answer, waiting a bounded time when the peer is slow; failures are ignored.
void write_answer(int fd, std::string_view body, const std::atomic<bool>& cancel) {
  std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  answer += body;
  std::string_view rest = answer;
  const auto until = Clock::now() + kRequestWait;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
        wait_for(fd, POLLOUT, until, cancel) != Wait::Ready) {
      return;
    }
  }
}

// Ends our side of the connection, then reads and drops what the peer still sends until it
// closes, the drain time runs out or the listener is cancelled.
void finish_connection(int fd, const std::atomic<bool>& cancel) {
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + kDrainWait;
  char sink[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) {
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
        wait_for(fd, POLLIN, until, cancel) != Wait::Ready) {
      return;
    }
  }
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

void serve_login_callback(UniqueFd listener, CallbackSender sender,
                          std::shared_ptr<std::atomic<bool>> cancel, Clock::duration lifetime) {
  const auto deadline = Clock::now() + lifetime;
  for (;;) {
    if (cancel->load(std::memory_order_relaxed)) {
      return;
    }
    if (Clock::now() > deadline) {
      sender.send({CallbackOutcome::Cancelled{}});
      return;
    }
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      if (!is_transient_accept_error(errno)) {
        return;
      }
      // Wake at once for a connection, else after one poll interval to look at the flag and
      // the deadline again.
      pollfd entry{listener.get(), POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(kPollInterval.count()));
      continue;
    }
    const auto request = read_request(connection.get(), *cancel);
    if (!request) {
      return;
    }
    const std::string text = utf8_lossy(*request);
    const auto query = callback_query(text);
    if (!query) {
      write_answer(connection.get(), "", *cancel);
      finish_connection(connection.get(), *cancel);
      continue;
    }
    // This request ends the listener: free the port before answering, so that once the browser
    // has the page no one else can reach this listener.
    listener.reset();
    CallbackOutcome outcome = outcome_of(*query);
    const bool has_code = std::holds_alternative<CallbackOutcome::Code>(outcome.value);
    write_answer(connection.get(), has_code ? kSuccessPage : kFailurePage, *cancel);
    sender.send(std::move(outcome));  // a receiver that has gone is no concern of ours
    finish_connection(connection.get(), *cancel);
    return;
  }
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

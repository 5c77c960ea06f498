#include "login/callback_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/async.hpp"
#include "base/text.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Code = CallbackOutcome::Code;
using Failed = CallbackOutcome::Failed;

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

std::string answer_with(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

const std::string kEmptyAnswer = answer_with("");

// One raw TCP client connection to a port of a loopback address.
class Client {
 public:
  explicit Client(std::uint16_t port, const char* host = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // each send its own segment
    const timeval limit{30, 0};  // a broken listener fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    connect_error_ = connected_ ? 0 : errno;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }
  int connect_error() const { return connect_error_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << std::strerror(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  // Makes the close reset the connection, possibly before the listener accepted it.
  void reset_on_close() {
    const linger abort_on_close{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  }

  // Everything the listener writes until it closes the connection.
  std::string read_all() {
    std::string bytes;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        EXPECT_EQ(n, 0) << "read failed: " << std::strerror(errno);
        return bytes;
      }
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  int connect_error_ = 0;
};

std::string round_trip(std::uint16_t port, std::string_view request) {
  Client client(port);
  EXPECT_TRUE(client.connected());
  client.send(request);
  return client.read_all();
}

struct Listener {
  CallbackServer server;
  CallbackReceiver receiver;
};

Listener start(std::chrono::steady_clock::duration lifetime = kCallbackListenerLifetime) {
  auto [sender, receiver] = make_outcome_channel<CallbackOutcome>();
  auto started = start_callback_server(std::move(sender), lifetime);
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().text);
  return {std::move(started).value(), std::move(receiver)};
}

// Waits for the channel to close, on the async runtime as the login completion does; false when
// it stays open past a generous bound.
bool closes_without_outcome(CallbackReceiver& receiver) {
  AsyncRuntime runtime(1);
  auto next = asio::co_spawn(runtime.executor(), receiver.receive(), asio::use_future);
  if (next.wait_for(10s) != std::future_status::ready) {
    return false;
  }
  return next.get() == std::nullopt;
}

struct CallbackCase {
  std::string request;
  CallbackOutcome outcome;
};

TEST(CallbackServer, AnswersTheCallbackAndSendsItsOutcome) {
  const std::string tail = " HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n";
  const CallbackCase cases[] = {
      {"GET /callback?code=abc&state=xyz" + tail, {Code{"abc", "xyz"}}},
      {"GET /callback?state=xyz&code=abc" + tail, {Code{"abc", "xyz"}}},
      {"GET /callback?code=a%2Bb+c" + tail, {Code{"a+b c", std::nullopt}}},
      {"GET /callback?code=abc" + tail, {Code{"abc", std::nullopt}}},
      {"GET /callback?code=&state=x" + tail, {Code{"", "x"}}},
      {"GET /callback?code=1&code=2&state=a&state=b" + tail, {Code{"1", "a"}}},
      {"GET /callback?code=%FF" + tail, {Code{"\xEF\xBF\xBD", std::nullopt}}},
      {"POST /callback?code=abc" + tail + "x=1", {Code{"abc", std::nullopt}}},
      {"GET\t/callback?code=abc\tHTTP/1.1\n\n", {Code{"abc", std::nullopt}}},
      {"GET\xC2\xA0/callback?code=abc HTTP/1.1\r\n\r\n", {Code{"abc", std::nullopt}}},
      {"GET /callback?error=access_denied&error_description=Denied+by+user" + tail,
       {Failed{"Denied by user"}}},
      {"GET /callback?error=access_denied" + tail, {Failed{"access_denied"}}},
      {"GET /callback?error_description=&error=x" + tail, {Failed{""}}},
      {"GET /callback" + tail, {Failed{"Claude không trả mã đăng nhập."}}},
      {"GET /callback?" + tail, {Failed{"Claude không trả mã đăng nhập."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Listener listener = start();
    const bool has_code = std::holds_alternative<Code>(c.outcome.value);
    EXPECT_EQ(round_trip(listener.server.port, c.request),
              answer_with(has_code ? kSuccessPage : kFailurePage));
    EXPECT_EQ(listener.receiver.receive_for(10s), c.outcome);
    EXPECT_TRUE(closes_without_outcome(listener.receiver));
  }
}

TEST(CallbackServer, CountsContentLengthInUtf8Bytes) {
  Listener listener = start();
  const std::string answer =
      round_trip(listener.server.port, "GET /callback?code=abc HTTP/1.1\r\n\r\n");
  const std::size_t body_at = answer.find("\r\n\r\n") + 4;
  const std::string body = answer.substr(body_at);
  EXPECT_EQ(body, kSuccessPage);
  EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_LT(count_scalars(body), body.size());
}

TEST(CallbackServer, AnswersOtherRequestsEmptyAndKeepsWaiting) {
  Listener listener = start();
  const std::uint16_t port = listener.server.port;
  for (const std::string request : {
           "GET /favicon.ico HTTP/1.1\r\n\r\n",
           "GET /callback/?code=abc HTTP/1.1\r\n\r\n",
           "GET /Callback?code=abc HTTP/1.1\r\n\r\n",
           "GET /%63allback?code=abc HTTP/1.1\r\n\r\n",
           "GET /callback#x?code=abc HTTP/1.1\r\n\r\n",
           "GET\r\n\r\n",
           "   \r\n",
           "\r\n",
       }) {
    EXPECT_EQ(round_trip(port, request), kEmptyAnswer) << request;
  }
  {
    Client closed_at_once(port);  // a connection that brings no request
    closed_at_once.finish_sending();
    EXPECT_EQ(closed_at_once.read_all(), kEmptyAnswer);
  }
  EXPECT_EQ(listener.receiver.receive_for(200ms), std::nullopt);
  EXPECT_EQ(round_trip(port, "GET /callback?code=late HTTP/1.1\r\n\r\n"),
            answer_with(kSuccessPage));
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"late", std::nullopt}}));
}

TEST(CallbackServer, ReadsARequestLineSplitAcrossWrites) {
  Listener listener = start();
  Client client(listener.server.port);
  client.send("GET /callback?co");
  std::this_thread::sleep_for(200ms);
  client.send("de=abc&state=xyz HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(client.read_all(), answer_with(kSuccessPage));
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
}

TEST(CallbackServer, TakesARequestLineThatEndsWithTheConnection) {
  Listener listener = start();
  Client client(listener.server.port);
  client.send("GET /callback?code=abc");
  client.finish_sending();
  EXPECT_EQ(client.read_all(), answer_with(kSuccessPage));
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", std::nullopt}}));
}

TEST(CallbackServer, CutsRequestsAt8KiB) {
  // A request line beyond the buffer: the code is what fits.
  {
    Listener listener = start();
    const std::string prefix = "GET /callback?code=";
    const std::string request = prefix + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n";
    EXPECT_EQ(round_trip(listener.server.port, request), answer_with(kSuccessPage));
    EXPECT_EQ(listener.receiver.receive_for(10s),
              (CallbackOutcome{Code{std::string(8192 - prefix.size(), 'a'), std::nullopt}}));
  }
  // Long headers after a short request line: the answer still reaches the client whole.
  {
    Listener listener = start();
    const std::string request =
        "GET /callback?code=abc&state=xyz HTTP/1.1\r\nCookie: " + std::string(64 * 1024, 'c') +
        "\r\n\r\n";
    EXPECT_EQ(round_trip(listener.server.port, request), answer_with(kSuccessPage));
    EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
  }
}

TEST(CallbackServer, AnswersASilentClientEmptyAndServesTheNextOne) {
  Listener listener = start();
  Client silent(listener.server.port);
  ASSERT_TRUE(silent.connected());
  Client browser(listener.server.port);
  browser.send("GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n");
  EXPECT_EQ(browser.read_all(), answer_with(kSuccessPage));
  EXPECT_EQ(silent.read_all(), kEmptyAnswer);
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
}

TEST(CallbackServer, ServesTheCallbackBesideManySilentConnections) {
  Listener listener = start();
  // One at a time with a second each, these would hold the callback for minutes.
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(std::make_unique<Client>(listener.server.port));
    ASSERT_TRUE(silent.back()->connected());
  }
  auto answered = std::async(std::launch::async, [&listener] {
    return round_trip(listener.server.port, "GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n");
  });
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
  EXPECT_EQ(answered.get(), answer_with(kSuccessPage));
  // The silent ones still get their empty answer, each after its own wait.
  EXPECT_EQ(silent.front()->read_all(), kEmptyAnswer);
  EXPECT_EQ(silent.back()->read_all(), kEmptyAnswer);
  EXPECT_TRUE(closes_without_outcome(listener.receiver));
}

TEST(CallbackServer, KeepsWaitingAfterAConnectionIsReset) {
  Listener listener = start();
  {
    Client reset(listener.server.port);
    ASSERT_TRUE(reset.connected());
    reset.reset_on_close();
  }
  EXPECT_EQ(round_trip(listener.server.port, "GET /callback?code=abc HTTP/1.1\r\n\r\n"),
            answer_with(kSuccessPage));
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", std::nullopt}}));
}

TEST(CallbackServer, ListensOnlyOn127001AndClosesThePortAfterTheCallback) {
  Listener listener = start();
  const std::uint16_t port = listener.server.port;
  EXPECT_NE(port, 0);
  EXPECT_EQ(Client(port, "127.0.0.2").connect_error(), ECONNREFUSED);
  EXPECT_EQ(round_trip(port, "GET /callback?code=abc HTTP/1.1\r\n\r\n"), answer_with(kSuccessPage));
  EXPECT_EQ(Client(port).connect_error(), ECONNREFUSED);
}

TEST(CallbackServer, EachListenerHasItsOwnPort) {
  Listener first = start();
  Listener second = start();
  EXPECT_NE(first.server.port, second.server.port);
  first.server.cancel->store(true);
  second.server.cancel->store(true);
}

TEST(CallbackServer, CancelEndsTheChannelWithoutAnOutcome) {
  Listener listener = start();
  listener.server.cancel->store(true, std::memory_order_relaxed);
  EXPECT_TRUE(closes_without_outcome(listener.receiver));
}

TEST(CallbackServer, CancelEndsTheWaitForASilentClient) {
  Listener listener = start();
  Client silent(listener.server.port);
  ASSERT_TRUE(silent.connected());
  std::this_thread::sleep_for(50ms);  // let the listener take the connection
  listener.server.cancel->store(true, std::memory_order_relaxed);
  EXPECT_TRUE(closes_without_outcome(listener.receiver));
}

TEST(CallbackServer, SendsCancelledWhenTheTimeRunsOut) {
  Listener listener = start(300ms);
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{CallbackOutcome::Cancelled{}}));
  EXPECT_TRUE(closes_without_outcome(listener.receiver));
}

TEST(CallbackServer, StillAnswersWhenTheReceiverIsGone) {
  auto [sender, receiver] = make_outcome_channel<CallbackOutcome>();
  auto started = start_callback_server(std::move(sender));
  ASSERT_TRUE(started.ok());
  { auto gone = std::move(receiver); }
  EXPECT_EQ(round_trip(started->port, "GET /callback?error=x HTTP/1.1\r\n\r\n"),
            answer_with(kFailurePage));
}

TEST(CallbackOutcomeText, UsesTheDebugNotation) {
  const struct {
    CallbackOutcome outcome;
    std::string text;
  } cases[] = {
      {{Code{"SELFTEST", "xyz"}}, R"(Code { code: "SELFTEST", state: Some("xyz") })"},
      {{Code{"", std::nullopt}}, R"(Code { code: "", state: None })"},
      {{Failed{"Denied by user"}}, R"(Failed("Denied by user"))"},
      {{CallbackOutcome::Cancelled{}}, "Cancelled"},
      {{Failed{"q\"b\\t\tr\rn\nz\0c\x1f"
               "d\x7f"
               "e\xC2\x85 Đã ạ"s}},
       R"(Failed("q\"b\\t\tr\rn\nz\u{0}c\u{1f}d\u{7f}e\u{85} Đã ạ"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.outcome), c.text);
  }
}

}  // namespace
}  // namespace velmora

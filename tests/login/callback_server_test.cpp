#include "login/callback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/async.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "support/descriptor_limit.hpp"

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

// A socket address of a loopback host given as text ("127.0.0.1", "::1") and a port.
struct HostAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  HostAddress(const char* host, std::uint16_t port) {
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, host, &ipv6->sin6_addr) == 1) {
      ipv6->sin6_family = AF_INET6;
      ipv6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
      return;
    }
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
    ::inet_pton(AF_INET, host, &ipv4->sin_addr);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  }
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

std::uint16_t local_port_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                   : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// Another local process's socket bound to `host` at `port`, listening when asked; the errno of
// the bind when it failed.
struct OtherBinder {
  UniqueFd fd;
  int error = 0;

  OtherBinder(const char* host, std::uint16_t port, bool listening = true) {
    const HostAddress address(host, port);
    fd = UniqueFd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (address.family() == AF_INET6) {
      const int only = 1;
      ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(fd.get(), address.get(), address.length) != 0 ||
        (listening && ::listen(fd.get(), 16) != 0)) {
      error = errno;
    }
  }
  bool bound() const { return error == 0; }
  std::uint16_t port() const { return local_port_of(fd.get()); }
};

bool has_ipv6_loopback() {
  return OtherBinder("::1", 0, false).bound();
}

// One raw TCP client connection to a port of a loopback address. A socket made before the
// connection may be connected later, when opening it would no longer be possible.
class Client {
 public:
  explicit Client(std::uint16_t port, const char* host = "127.0.0.1") : Client(host) {
    connect(port);
  }
  explicit Client(const char* host) : host_(host) {
    fd_ = ::socket(HostAddress(host, 0).family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // each send its own segment
    const timeval limit{30, 0};  // a broken listener fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { ::close(fd_); }

  void connect(std::uint16_t port) {
    const HostAddress address(host_, port);
    connected_ = ::connect(fd_, address.get(), address.length) == 0;
    connect_error_ = connected_ ? 0 : errno;
  }
  bool connected() const { return connected_; }
  int connect_error() const { return connect_error_; }
  std::uint16_t local_port() const { return local_port_of(fd_); }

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

  // The listener has closed the connection or answered on it, without waiting.
  bool heard_from_listener() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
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
  const char* host_;
  int fd_ = -1;
  bool connected_ = false;
  int connect_error_ = 0;
};

// Waits, with a generous bound, until `holds` is true; whether it became true.
bool eventually(const std::function<bool()>& holds) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The bytes waiting unread on the listener's side of the connection from `client_port` to
// `port`, as the kernel counts them; nothing while no such connection is listed.
std::optional<std::size_t> unread_by_listener(std::uint16_t port, std::uint16_t client_port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      const auto port_of = [](const std::string& address) {
        return static_cast<std::uint16_t>(
            std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
      };
      if (port_of(local) == port && port_of(remote) == client_port) {
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
      }
    }
  }
  return std::nullopt;
}

// Waits until the listener has read all that `client` sent.
bool listener_has_read(std::uint16_t port, const Client& client) {
  return eventually([&] { return unread_by_listener(port, client.local_port()) == 0U; });
}

std::string round_trip(std::uint16_t port, std::string_view request,
                       const char* host = "127.0.0.1") {
  Client client(port, host);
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
  client.send("GET /callback?code=abc&sta");
  std::this_thread::sleep_for(1200ms);  // the pause between the pieces is the input here
  client.send("te=xyz HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(client.read_all(), answer_with(kSuccessPage));
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
}

TEST(CallbackServer, AnswersALineStillIncompleteAfter10SecondsEmptyAndKeepsWaiting) {
  Listener listener = start();
  const auto connecting = std::chrono::steady_clock::now();
  Client unfinished(listener.server.port);
  unfinished.send("GET /callback?code=abc&sta");
  EXPECT_EQ(unfinished.read_all(), kEmptyAnswer);
  EXPECT_GE(std::chrono::steady_clock::now() - connecting, 10s);
  EXPECT_EQ(round_trip(listener.server.port, "GET /callback?code=def&state=uvw HTTP/1.1\r\n\r\n"),
            answer_with(kSuccessPage));
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"def", "uvw"}}));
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

TEST(CallbackServer, ListensOnlyOnTheLoopbackAndClosesThePortAfterTheCallback) {
  Listener listener = start();
  const std::uint16_t port = listener.server.port;
  EXPECT_NE(port, 0);
  EXPECT_EQ(Client(port, "127.0.0.2").connect_error(), ECONNREFUSED);
  EXPECT_EQ(round_trip(port, "GET /callback?code=abc HTTP/1.1\r\n\r\n"), answer_with(kSuccessPage));
  EXPECT_EQ(Client(port).connect_error(), ECONNREFUSED);
  if (has_ipv6_loopback()) {
    EXPECT_EQ(Client(port, "::1").connect_error(), ECONNREFUSED);
  }
}

// "localhost" in the redirect address may reach either loopback address; browsers try [::1]
// first.
TEST(CallbackServer, ServesTheCallbackOnBothLoopbackAddresses) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    if (std::string_view(host) == "::1" && !has_ipv6_loopback()) {
      GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    Listener listener = start();
    EXPECT_EQ(
        round_trip(listener.server.port, "GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n", host),
        answer_with(kSuccessPage));
    EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
  }
}

TEST(CallbackServer, LeavesNoLoopbackAddressOfItsPortToAnotherProcess) {
  Listener listener = start();
  const std::uint16_t port = listener.server.port;
  EXPECT_EQ(OtherBinder("127.0.0.1", port).error, EADDRINUSE);
  if (has_ipv6_loopback()) {
    EXPECT_EQ(OtherBinder("::1", port).error, EADDRINUSE);
  }
  listener.server.cancel->store(true);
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

// A network of the test's own, in a child process: its loopback up, with or without IPv6, and
// the system choosing ports only from `ports` ("first last") when given.
struct PrivateNetwork {
  bool ipv6 = true;
  const char* ports = nullptr;
};

bool can_make_private_network() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The files under /proc/sys/net are those of the network of the thread that opens them.
bool set_port_range(const char* ports) {
  return static_cast<bool>(std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << ports);
}

bool enter_private_network(const PrivateNetwork& network) {
  if (::unshare(CLONE_NEWNET) != 0) {
    return false;
  }
  if (!network.ipv6 && !(std::ofstream("/proc/sys/net/ipv6/conf/lo/disable_ipv6") << "1")) {
    return false;
  }
  if (network.ports &&
      !(std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << network.ports)) {
    return false;
  }
  const UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) {
    return false;
  }
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return ::ioctl(control.get(), SIOCSIFFLAGS, &request) == 0;
}

// Runs `body` in a child process of its own inside `network`; a failure there fails the test,
// with its message.
void in_private_network(const PrivateNetwork& network, const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!enter_private_network(network)) {
          std::fprintf(stderr, "cannot set up the network: %s\n", std::strerror(errno));
          std::exit(2);
        }
        // A child of a death test reports to no one: its failures go to standard error.
        ::testing::TestPartResultArray results;
        {
          const ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
          body();
        }
        for (int i = 0; i < results.size(); ++i) {
          std::fprintf(stderr, "%s\n",
                       ::testing::PrintToString(results.GetTestPartResult(i)).c_str());
        }
        std::exit(results.size() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CallbackServer, TakesAnotherPortForBothAddressesWhenItsPortIsTakenOnIpv6) {
  if (!can_make_private_network()) {
    GTEST_SKIP() << "no network namespace of our own here";
  }
  in_private_network({.ipv6 = true, .ports = "40000 40001"}, [] {
    // The port the system offers first, held on [::1] by another process.
    const std::uint16_t first = OtherBinder("127.0.0.1", 0, false).port();
    const OtherBinder squatter("::1", first);
    ASSERT_TRUE(squatter.bound()) << std::strerror(squatter.error);
    Listener listener = start();
    const std::uint16_t port = listener.server.port;
    EXPECT_NE(port, first);
    EXPECT_TRUE(OtherBinder("127.0.0.1", first).bound()) << "the refused port is given back";
    EXPECT_EQ(OtherBinder("127.0.0.1", port).error, EADDRINUSE);
    EXPECT_EQ(OtherBinder("::1", port).error, EADDRINUSE);
    ASSERT_TRUE(set_port_range("32768 60999"));  // ports for the clients
    EXPECT_EQ(round_trip(port, "GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n", "::1"),
              answer_with(kSuccessPage));
    EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
  });
}

TEST(CallbackServer, FailsAndHoldsNothingWhenEveryPortIsTakenOnIpv6) {
  if (!can_make_private_network()) {
    GTEST_SKIP() << "no network namespace of our own here";
  }
  in_private_network({.ipv6 = true, .ports = "40000 40001"}, [] {
    const OtherBinder first("::1", 40000);
    const OtherBinder second("::1", 40001);
    ASSERT_TRUE(first.bound() && second.bound());
    auto [sender, receiver] = make_outcome_channel<CallbackOutcome>();
    const auto started = start_callback_server(std::move(sender));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().text, std::system_category().message(EADDRINUSE));
    EXPECT_TRUE(closes_without_outcome(receiver));
    EXPECT_TRUE(OtherBinder("127.0.0.1", 40000).bound());
    EXPECT_TRUE(OtherBinder("127.0.0.1", 40001).bound());
  });
}

TEST(CallbackServer, ListensOnIpv4AloneWhereTheSystemHasNoIpv6Loopback) {
  if (!can_make_private_network()) {
    GTEST_SKIP() << "no network namespace of our own here";
  }
  in_private_network({.ipv6 = false}, [] {
    ASSERT_FALSE(has_ipv6_loopback());
    Listener listener = start();
    EXPECT_EQ(round_trip(listener.server.port, "GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n"),
              answer_with(kSuccessPage));
    EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
  });
}

// The browser's request so far: 30 bytes, its line not ended.
constexpr std::string_view kBrowserStart = "GET /callback?code=abc&state=x";
constexpr std::string_view kBrowserRest = "yz HTTP/1.1\r\nHost: localhost\r\n\r\n";

std::size_t count_heard(const std::vector<std::unique_ptr<Client>>& clients) {
  return static_cast<std::size_t>(
      std::count_if(clients.begin(), clients.end(),
                    [](const auto& client) { return client->heard_from_listener(); }));
}

TEST(CallbackServer, KeepsTheBrowsersUnfinishedRequestWhenIdleConnectionsPassTheCap) {
  testing::raise_descriptor_limit();
  Listener listener = start();
  const std::uint16_t port = listener.server.port;
  Client browser(port);
  browser.send(kBrowserStart);
  ASSERT_TRUE(listener_has_read(port, browser));

  constexpr std::size_t kCrowd = 700;  // the listener keeps 512 connections open
  std::vector<std::unique_ptr<Client>> crowd;
  for (std::size_t i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(crowd.back()->connected());
  }
  const std::size_t closed_for_room = kCrowd + 1 - 512;
  EXPECT_TRUE(eventually([&] { return count_heard(crowd) >= closed_for_room; }));
  EXPECT_FALSE(browser.heard_from_listener());

  browser.send(kBrowserRest);
  EXPECT_EQ(browser.read_all(), answer_with(kSuccessPage));
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
}

TEST(CallbackServer, ClosesIdleConnectionsNotTheBrowsersWhenDescriptorsRunOut) {
  Listener listener = start();
  const std::uint16_t port = listener.server.port;
  Client browser(port);
  browser.send(kBrowserStart);
  ASSERT_TRUE(listener_has_read(port, browser));

  constexpr std::size_t kFree = 64;
  constexpr std::size_t kOver = 16;
  // Made while descriptors are free; connecting takes none.
  std::vector<std::unique_ptr<Client>> crowd;
  for (std::size_t i = 0; i < kFree + kOver; ++i) {
    crowd.push_back(std::make_unique<Client>("127.0.0.1"));
  }
  {
    const testing::DescriptorLimit limit(kFree);
    ASSERT_TRUE(limit.held());
    for (auto& client : crowd) {
      client->connect(port);
      ASSERT_TRUE(client->connected());
    }
    EXPECT_TRUE(eventually([&] { return count_heard(crowd) >= kOver; }));
    EXPECT_FALSE(browser.heard_from_listener());
  }
  browser.send(kBrowserRest);
  EXPECT_EQ(browser.read_all(), answer_with(kSuccessPage));
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
}

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename());
  }
  return ids;
}

std::string thread_name(const std::string& id) {
  std::string name;
  std::getline(std::ifstream("/proc/self/task/" + id + "/comm"), name);
  return name;
}

// The scheduler's state of a thread from its open stat file: 'R' while it runs or could run,
// 'S' while it waits.
char thread_state(int stat_fd) {
  char text[512];
  const ssize_t n = ::pread(stat_fd, text, sizeof text - 1, 0);
  if (n <= 0) {
    return '?';
  }
  const std::string_view stat(text, static_cast<std::size_t>(n));
  const std::size_t after_name = stat.rfind(')');
  return after_name + 2 < stat.size() ? stat[after_name + 2] : '?';
}

TEST(CallbackServer, WaitsWithoutSpinningWhileNoDescriptorIsFreeAndNoneCanBeClosed) {
  const auto before = thread_ids();
  Listener listener = start();
  // Sanitizer runtimes may start a thread of their own beside it.
  std::vector<std::string> started;
  for (const auto& id : thread_ids()) {
    if (!before.contains(id) && thread_name(id) == "velmora-login") {
      started.push_back(id);
    }
  }
  ASSERT_EQ(started.size(), 1U);
  const UniqueFd listener_stat(
      ::open(("/proc/self/task/" + started.front() + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(listener_stat);

  const std::uint16_t port = listener.server.port;
  Client browser(port);
  browser.send(kBrowserStart);
  ASSERT_TRUE(listener_has_read(port, browser));
  Client late("127.0.0.1");
  {
    const testing::DescriptorLimit limit;
    ASSERT_TRUE(limit.held());
    late.connect(port);
    ASSERT_TRUE(late.connected());
    // The late connection waits in the queue and the browser's cannot make room for it. A
    // listener that kept trying to accept would be found running at nearly every look.
    int running = 0;
    for (int look = 0; look < 200; ++look) {
      running += thread_state(listener_stat.get()) == 'R' ? 1 : 0;
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_LE(running, 20) << "of 200 looks";
    EXPECT_FALSE(browser.heard_from_listener());
  }
  // With descriptors free again, the waiting connection is served.
  late.send("GET /favicon.ico HTTP/1.1\r\n\r\n");
  EXPECT_EQ(late.read_all(), kEmptyAnswer);
  browser.send(kBrowserRest);
  EXPECT_EQ(browser.read_all(), answer_with(kSuccessPage));
  EXPECT_EQ(listener.receiver.receive_for(10s), (CallbackOutcome{Code{"abc", "xyz"}}));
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

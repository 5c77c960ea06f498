// How the core copes with hostile or slow inputs:
// - GetStateWhileRequestsHang: the popup's get_state (a snapshot of the Store on the runtime)
//   while 8 provider requests hang on a server that accepts and never answers; p50/p99 counters
//   in milliseconds.
// - ParseJson: the reader on a 1.5 MB object whose one long key holds an array as long as the
//   key ("nested"), and on a flat 1.5 MB array.
// - CallbackWithSilentConnections: from the real /callback request to its outcome, while this
//   many local connections are open and say nothing.
// - CallbackListenerOutOfDescriptors: the process's CPU time over 2 s of wall time while the
//   process may open no descriptor and a connection waits in the listener's queue; `cpu_percent`
//   is the share of one core (the listener's thread is the only one that runs).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/http_client.hpp"
#include "api/send_and_read_json.hpp"
#include "app/app.hpp"
#include "app/snapshot.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/redaction.hpp"
#include "base/unique_fd.hpp"
#include "login/callback_server.hpp"
#include "support/descriptor_limit.hpp"
#include "support/test_desktop.hpp"

namespace velmora {
namespace {

using testing::DescriptorLimit;
using testing::raise_descriptor_limit;
using testing::TestDesktop;

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// A loopback listener that never accepts: connections complete in the kernel's queue and their
// requests are never answered.
UniqueFd silent_listener(std::uint16_t& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), 256) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return UniqueFd(-1);
  }
  port = ntohs(address.sin_port);
  return fd;
}

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd(-1);
  }
  return fd;
}

// One request that hangs until the client's time limit.
Task<> hang(const HttpClient& client, std::string url, std::atomic<int>& ended) {
  HttpRequest request;
  request.url = std::move(url);
  (void)co_await send_and_read_json(client, std::move(request));
  ++ended;
}

void BM_GetStateWhileRequestsHang(benchmark::State& state) {
  std::uint16_t port = 0;
  const UniqueFd listener = silent_listener(port);
  // A short limit keeps the run short where the waits hold workers; the real one is 25 s.
  const HttpClient client(Endpoints{}, std::chrono::seconds(3));
  TestDesktop desktop;
  std::atomic<bool> stop{false};
  std::atomic<int> ended{0};
  std::vector<double> latencies;
  {
    App app(desktop, now_ms);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/oauth/usage";
    for (int i = 0; i < 8; ++i) {
      app.runtime.spawn(hang(client, url, ended));
    }
    // Keeps 8 in flight: each that ends is replaced from outside the runtime, behind the
    // get_state already waiting, as a refresh pass would start its next request.
    std::thread feeder([&] {
      while (!stop) {
        for (; ended > 0; --ended) {
          app.runtime.spawn(hang(client, url, ended));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(
          app.runtime.run(snapshot(app.store, app.framework.launch_at_login())));
      const auto elapsed = Clock::now() - start;
      latencies.push_back(ms(elapsed));
      state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    feeder.join();
  }
  state.counters["p50_ms"] = percentile(latencies, 0.5);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_GetStateWhileRequestsHang)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::string nested_text(std::size_t bytes) {
  const std::size_t k = bytes / 3;
  std::string text = "{\"" + std::string(k, 'a') + "\":[";
  for (std::size_t i = 0; i < k; ++i) {
    text += i == 0 ? "0" : ",0";
  }
  return text + "]}";
}

std::string flat_text(std::size_t bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes / 2; ++i) {
    text += i == 0 ? "0" : ",0";
  }
  return text + "]";
}

void BM_ParseJson(benchmark::State& state) {
  const std::size_t bytes = 1'500'000;
  const std::string text = state.range(0) == 0 ? nested_text(bytes) : flat_text(bytes);
  for (auto _ : state) {
    auto parsed = parse_json_document(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJson)
    ->ArgName("flat")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// An answer body of 8 MiB (the most a provider answer may hold) hidden from the secrets a
// request carried: plain text, and text made of pieces of the token.
void BM_HideSecretPieces(benchmark::State& state) {
  const std::string token = "sk-ant-oat01-Q7vXk2LmN9pR4sT6uW8yZ1aB3cD5eF7gH9jK2mN4pQ6rS8tU0vW2xY4";
  const std::vector<std::string> secrets{token, "sk-ant-ort01-Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0Pp"};
  std::string text;
  while (text.size() < (std::size_t{8} << 20)) {
    text += state.range(0) == 0 ? std::string("{\"error\":\"invalid_grant\"} ")
                                : token.substr(text.size() % 40, 20) + " ";
  }
  for (auto _ : state) {
    auto out = without_secret_pieces(text, secrets, "\u2026");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HideSecretPieces)
    ->ArgName("pieces")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_CallbackWithSilentConnections(benchmark::State& state) {
  raise_descriptor_limit();
  const auto silent = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto [sender, receiver] = make_outcome_channel<CallbackOutcome>();
    const auto server = start_callback_server(std::move(sender));
    if (!server) {
      state.SkipWithError(server.error().text.c_str());
      return;
    }
    std::vector<UniqueFd> idle;
    for (std::size_t i = 0; i < silent; ++i) {
      idle.push_back(connect_to(server->port));
    }
    const auto start = Clock::now();
    const UniqueFd browser = connect_to(server->port);
    const std::string request = "GET /callback?code=c&state=s HTTP/1.1\r\nHost: localhost\r\n\r\n";
    (void)::send(browser.get(), request.data(), request.size(), MSG_NOSIGNAL);
    const auto outcome = receiver.receive_for(std::chrono::seconds(60));
    const auto elapsed = Clock::now() - start;
    server->cancel->store(true);
    if (!outcome) {
      state.SkipWithError("no outcome within 60 s");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}
BENCHMARK(BM_CallbackWithSilentConnections)
    ->ArgName("silent")
    ->Arg(20)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_CallbackListenerOutOfDescriptors(benchmark::State& state) {
  for (auto _ : state) {
    auto [sender, receiver] = make_outcome_channel<CallbackOutcome>();
    const auto server = start_callback_server(std::move(sender));
    if (!server) {
      state.SkipWithError(server.error().text.c_str());
      return;
    }
    // Made while descriptors are still free; connecting takes none.
    const UniqueFd browser(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server->port);
    double cpu = 0;
    Clock::duration wall{};
    {
      const DescriptorLimit out;
      if (!out.held() || ::connect(browser.get(), reinterpret_cast<const sockaddr*>(&address),
                                   sizeof address) != 0) {
        state.SkipWithError("could not take every descriptor or connect");
        return;
      }
      const double cpu_before = cpu_seconds();
      const auto start = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      wall = Clock::now() - start;
      cpu = cpu_seconds() - cpu_before;
    }
    // With descriptors back, the waiting connection is served.
    const std::string request = "GET /callback?code=c&state=s HTTP/1.1\r\nHost: localhost\r\n\r\n";
    (void)::send(browser.get(), request.data(), request.size(), MSG_NOSIGNAL);
    const auto outcome = receiver.receive_for(std::chrono::seconds(20));
    server->cancel->store(true);
    if (!outcome) {
      state.SkipWithError("no outcome within 20 s once descriptors were back");
      return;
    }
    const double wall_seconds = std::chrono::duration<double>(wall).count();
    state.SetIterationTime(wall_seconds);
    state.counters["cpu_percent"] = 100 * cpu / wall_seconds;
  }
}
BENCHMARK(BM_CallbackListenerOutOfDescriptors)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();

// How long a refresh pass takes against providers that each answer after a fixed delay, and how
// long publishing the state of 50 accounts takes.
//
// A pass sends its requests strictly one after the other, so it should take the sum of their
// delays and little more: the `ratio` counter is the pass time divided by (requests × delay).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "accounts/refresh_all.hpp"
#include "api/claude_usage.hpp"
#include "api/http_client.hpp"
#include "app/app.hpp"
#include "app/publish.hpp"
#include "app/snapshot.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "bundle/asset_table.hpp"
#include "bundle/bundle.hpp"
#include "shell/startup.hpp"
#include "store/vault.hpp"
#include "support/loopback_server.hpp"
#include "support/provider_endpoints.hpp"
#include "support/test_desktop.hpp"

namespace velmora {
namespace {

using testing::TestDesktop;

constexpr auto kDelay = std::chrono::milliseconds(20);

constexpr const char* kUsageAnswer =
    R"({"five_hour":{"utilization":61.0,"resets_at":"2026-12-12T20:59:59.000000+00:00"},)"
    R"("seven_day":{"utilization":44.0,"resets_at":"2026-12-17T14:59:59.771647+00:00"},)"
    R"("seven_day_sonnet":{"utilization":1.0,"resets_at":"2026-12-18T20:59:59.771655+00:00"},)"
    R"("cedar_ember":{"eligible":true,"grants":[{"id":"grant_01HZX8","label":"Quà cuối năm",)"
    R"("resets_left":2,"ends_at":"2026-12-31T23:59:59Z","usable_now":true}]},)"
    R"("juniper_tide":{"eligible":true,"available":true}})";

// A home of its own, so the run neither reads nor writes the user's files.
class BenchHome {
 public:
  BenchHome() {
    std::string pattern = "/tmp/velmora-bench-XXXXXX";
    root_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp";
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("CLAUDE_CONFIG_DIR");
    ::unsetenv("CODEX_HOME");
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

// The application on the in-memory desktop with `accounts` browser-signed-in accounts, whose
// every provider request is answered by one loopback server after `delay`.
class BenchApp {
 public:
  BenchApp(int accounts, std::chrono::milliseconds delay)
      : client_(testing::loopback_endpoints(server_)) {
    const auto slow = [delay](std::string body) {
      return [delay, body](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(delay);
        response.set_content(body, "application/json");
      };
    };
    server_.handle("/api/oauth/usage", slow(kUsageAnswer));
    const std::string status = R"({"status":{"indicator":"none","description":"Fine"}})";
    server_.handle("/claude-status/api/v2/status.json", slow(status));
    server_.handle("/codex-status/api/v2/status.json", slow(status));

    app_.http_client = &client_;
    app_.security_program = "/nonexistent/security";
    app_.start_refresh_loop = false;
    for (int i = 0; i < accounts; ++i) {
      const std::string id = "u-" + std::to_string(i);
      app_.store.accounts.push_back({id, id + "@example.com", "Org", "org-" + id, std::nullopt,
                                     Provider::Claude, std::nullopt});
      (void)vault_write(desktop_.credential_store(), id,
                        {"tok-" + id, "ref-" + id, now_secs() + 86400});
    }
    auto context = build_bundle(embedded_web_files());
    context_ = std::make_unique<Bundle>(std::move(context).value());
    loop_ =
        std::thread([this] { (void)desktop_.run(*context_, run_plan(app_, {"velmora"}, false)); });
    desktop_.wait_until_running();
    app_.wait_until_idle(std::chrono::seconds(30));
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;
  ~BenchApp() {
    app_.wait_until_idle(std::chrono::seconds(30));
    desktop_.request_exit(0);
    loop_.join();
  }

  App& app() { return app_; }

 private:
  BenchHome home_;
  testing::LoopbackServer server_;
  HttpClient client_;
  TestDesktop desktop_;
  App app_{desktop_, now_ms};
  std::unique_ptr<Bundle> context_;
  std::thread loop_;
};

void BM_RefreshPass(benchmark::State& state) {
  const int accounts = static_cast<int>(state.range(0));
  BenchApp bench(accounts, kDelay);
  App& app = bench.app();
  // One usage request per account and the two status pages; no sign-ins on the machine.
  const int requests = accounts + 2;
  app.runtime.run(refresh_all(app));  // warm: connections and the data directory

  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    app.runtime.run(refresh_all(app));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    total += elapsed;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  const double expected = static_cast<double>(state.iterations()) * requests *
                          std::chrono::duration<double>(kDelay).count();
  state.counters["requests"] = requests;
  state.counters["ratio"] = std::chrono::duration<double>(total).count() / expected;
}
BENCHMARK(BM_RefreshPass)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Every account with the usage view of a full answer; the export on or off.
Task<> fill_views(Store& store, bool json_export) {
  const Json view = read_claude_usage(Json::parse(kUsageAnswer));
  auto lock = co_await store.mutex.lock();
  for (const Account& account : store.accounts) {
    store.runtime_mut(account.id).usage = view;
  }
  store.settings.json_export = json_export;
}

void BM_Snapshot50(benchmark::State& state) {
  BenchApp bench(50, std::chrono::milliseconds(0));
  App& app = bench.app();
  app.runtime.run(fill_views(app.store, false));
  for (auto _ : state) {
    benchmark::DoNotOptimize(app.runtime.run(snapshot(app.store, app.framework.launch_at_login())));
  }
}
// Every publish leaves its event with the in-memory page, so the runs are kept short.
BENCHMARK(BM_Snapshot50)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_Publish50(benchmark::State& state) {
  BenchApp bench(50, std::chrono::milliseconds(0));
  App& app = bench.app();
  app.runtime.run(fill_views(app.store, state.range(0) != 0));
  for (auto _ : state) {
    app.runtime.run(publish(app.store, app.framework));
  }
}
BENCHMARK(BM_Publish50)
    ->ArgName("export")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();

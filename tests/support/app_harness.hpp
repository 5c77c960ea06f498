#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "bundle/bundle.hpp"
#include "shell/startup.hpp"
#include "support/env_guard.hpp"
#include "support/test_desktop.hpp"
#include "support/test_home.hpp"

namespace velmora::testing {

// Waits until `condition` holds, re-checking it every few milliseconds, for at most 30 s.
bool eventually(const std::function<bool()>& condition);

// The answer to a page's call, waited for; a call left unanswered fails the test.
CommandAnswer answer_of(std::future<CommandAnswer> answer);

// A tray item of 44 × 44 pixels whose rectangle starts at (x, y).
PhysicalRect tray_at(std::int32_t x, std::int32_t y);

// Keeps the start-up update check off the release server: unless the test serves a manifest of its
// own, the check goes to a loopback port where nothing listens, and finds nothing.
class LocalUpdateManifest {
 public:
  LocalUpdateManifest();

 private:
  EnvGuard guard_;
};

// A wall clock the test sets.
class FakeClock {
 public:
  std::int64_t now() const { return ms_.load(); }
  void set(std::int64_t ms) { ms_.store(ms); }
  void advance(std::int64_t ms) { ms_ += ms; }
  std::function<std::int64_t()> function() {
    return [this] { return now(); };
  }

 private:
  std::atomic<std::int64_t> ms_{1'000'000'000};
};

// The application on the in-memory desktop, wired as run_app wires it, with a Store the test
// fills before the start. The refresh loop starts only when the test sets
// `app().start_refresh_loop` before the start. The framework's event loop runs on a thread of the
// harness; the test acts as the user through `desktop()`.
class AppHarness {
 public:
  explicit AppHarness(HeadlessOptions options = {});
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;
  ~AppHarness();

  App& app() { return *app_; }
  TestDesktop& desktop() { return *desktop_; }
  FakeClock& clock() { return clock_; }
  const TestHome& home() const { return home_; }

  // Runs the application until the setup hook has returned and the start-up tasks have ended.
  void start(bool selftest = false);
  // Ends the refresh loop's wait, waits for the tasks in flight, asks the framework to exit with
  // 0 and gives the run's status.
  int stop();

  CommandAnswer invoke(const std::string& command, const std::string& args_json = "{}",
                       const std::string& window = "popup");
  // Waits until the window events queued so far have been handled and every task started so
  // far has ended.
  void settle();
  // The `state` events the popup's page has received.
  std::vector<Json> popup_states() const;

 private:
  TestHome home_;
  LocalUpdateManifest manifest_;
  FakeClock clock_;
  std::shared_ptr<TestDesktop> desktop_;
  std::unique_ptr<Bundle> bundle_;
  std::unique_ptr<App> app_;
  std::thread loop_;
  std::optional<Result<int>> status_;
};

// An in-memory desktop in the session of `bus`.
std::shared_ptr<TestDesktop> desktop_on(std::shared_ptr<HeadlessInstanceBus> bus);

// run_app on its own thread, on an in-memory desktop, as the process entry would call it, but
// without the refresh loop.
class RunningProgram {
 public:
  explicit RunningProgram(std::vector<std::string> args,
                          std::shared_ptr<TestDesktop> desktop = std::make_shared<TestDesktop>(),
                          std::function<std::int64_t()> clock = {});
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  TestDesktop& desktop() { return *desktop_; }
  // Waits for the program to end and gives its exit status.
  int wait();
  std::string errors() const { return errors_.str(); }

 private:
  LocalUpdateManifest manifest_;
  std::shared_ptr<TestDesktop> desktop_;
  std::ostringstream errors_;
  std::thread thread_;
  std::optional<int> status_;
};

}  // namespace velmora::testing

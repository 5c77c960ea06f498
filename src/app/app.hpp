#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "api/http_client.hpp"
#include "app/stop_signal.hpp"
#include "base/async.hpp"
#include "platform/framework.hpp"
#include "signins/claude_code_signins.hpp"
#include "store/history.hpp"
#include "store/store.hpp"

namespace velmora {

// The application: the Store, the framework it runs in, and the values that live beside the
// Store. Commands, handlers and tasks all reach the state through it; it lives for the whole
// run, so a task may hold a reference to it.
struct App {
  App(Framework& framework_in, std::function<std::int64_t()> clock_ms)
      : framework(framework_in), now_ms(std::move(clock_ms)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Ends the refresh loop's wait, then stops the runtime before any member goes, the task count
  // below it included: a task that ends while the workers are joined still finds it.
  ~App() {
    stopping.stop();
    runtime.stop();
  }

  // Starts a task on the runtime and counts it until it ends.
  void spawn(Task<> task);
  // Waits until every task started through spawn() has ended, or `limit` has passed; false
  // then. For an orderly end: the runtime then stops with nothing in flight.
  bool wait_until_idle(std::chrono::steady_clock::duration limit);

  // Whole unix seconds of the same wall clock as now_ms: the time the refresh, the claims and
  // the token step compare with and record.
  std::int64_t now_secs() const { return now_ms() / 1000; }
  // The client of every provider call: `http_client`, or else the process's shared one.
  const HttpClient& http() const { return http_client ? *http_client : shared_http_client(); }

  Framework& framework;
  Store store;
  // The wall clock in unix milliseconds, as the popup's focus-loss guard reads it.
  std::function<std::int64_t()> now_ms;
  // When focus loss last hid the popup (unix milliseconds); 0 before the first time. Written on
  // the main thread, read wherever the popup is toggled; it orders no other data.
  std::atomic<std::uint64_t> last_hide_ms{0};
  // Held while the shortcut and floating settings are applied, from reading the settings to
  // the last window call, so that what the shell shows always follows the settings that were
  // stored last.
  AsyncMutex settings_apply_mutex;
  // Where provider calls go; none: the shared client. Tests point it at a loopback server.
  const HttpClient* http_client = nullptr;
  // The keychain tool that Claude Code keychain sign-ins are listed and read with.
  std::string security_program = std::string(kSecurityProgram);
  // The one recorder of the day's peak, so that overlapping refresh passes write history.json
  // one after the other.
  HistoryRecorder history;
  // Whether the setup hook starts the refresh loop; tests of other parts leave it out so that
  // no pass runs beside them.
  bool start_refresh_loop = true;
  // Stopped when the application ends: the refresh loop's wait ends at once and the loop ends.
  StopSignal stopping;
  // Declared last, so it is stopped and joined first: no task outlives the state it uses.
  AsyncRuntime runtime;

 private:
  Task<> counted(Task<> task);

  std::mutex tasks_mutex_;
  std::condition_variable tasks_done_;
  std::size_t tasks_running_ = 0;
};

}  // namespace velmora

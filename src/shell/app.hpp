#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/async.hpp"
#include "platform/framework.hpp"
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

  // Starts a task on the runtime and counts it until it ends.
  void spawn(Task<> task);
  // Waits until every task started through spawn() has ended, or `limit` has passed; false
  // then. For an orderly end: the runtime then stops with nothing in flight.
  bool wait_until_idle(std::chrono::steady_clock::duration limit);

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
  // Declared last, so it is stopped and joined first: no task outlives the state it uses.
  AsyncRuntime runtime;

 private:
  Task<> counted(Task<> task);

  std::mutex tasks_mutex_;
  std::condition_variable tasks_done_;
  std::size_t tasks_running_ = 0;
};

}  // namespace velmora

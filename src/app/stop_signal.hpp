#pragma once

#include <chrono>
#include <memory>

#include "base/async.hpp"

namespace velmora {

// Tells long-running tasks that the application ends, so that their waits end at once instead
// of keeping the process waiting. Safe to use from any thread.
class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal();

  // Ends every wait under way and every later one. Calling it again changes nothing.
  void stop();

  // Suspends the calling task for `duration`: true when the time ran out, false when stop()
  // came first (or had come before).
  Task<bool> sleep_for(std::chrono::steady_clock::duration duration);

 private:
  struct Closed;
  std::unique_ptr<Closed> closed_;
};

}  // namespace velmora

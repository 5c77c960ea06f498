#pragma once

#include <chrono>
#include <optional>

namespace velmora {

// When to load a page again after its web process ended (a crash, the kernel's out-of-memory
// killer, a kill). The first end is answered at once. A page that ends again soon after it was
// loaded again waits before the next load, twice as long each time up to a limit, so that a
// process that dies as soon as it starts is not started again in a loop; one that lived a while
// starts over.
class PageReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  // An end this soon after the last load counts as one more of a row.
  static constexpr std::chrono::seconds kQuickEnd{30};
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLongestWait{30000};

  // The page's web process ended at `now`: how long to wait before loading the page again.
  std::chrono::milliseconds ended(Clock::time_point now);
  // The page was loaded again at `now`.
  void reloaded(Clock::time_point now) { reloaded_at_ = now; }

 private:
  std::optional<Clock::time_point> reloaded_at_;
  std::chrono::milliseconds wait_{0};
};

}  // namespace velmora

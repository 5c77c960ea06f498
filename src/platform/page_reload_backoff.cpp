/*
 * Works out the wait before reloading a page whose web process ended.
 */
#include "platform/page_reload_backoff.hpp"

#include <algorithm>

namespace velmora {

std::chrono::milliseconds PageReloadBackoff::ended(Clock::time_point now) {
  const bool in_a_row = reloaded_at_ && now - *reloaded_at_ < kQuickEnd;
  if (!in_a_row) {
    wait_ = std::chrono::milliseconds(0);
  } else if (wait_ == std::chrono::milliseconds(0)) {
    wait_ = kFirstWait;
  } else {
    // Quick ends in a row wait 1000, 2000, 4000, 8000, 16000, then 30000 ms.
    wait_ = std::min(wait_ * 2, kLongestWait);
  }
  return wait_;
}

}  // namespace velmora

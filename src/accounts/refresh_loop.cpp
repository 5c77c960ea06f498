#include "accounts/refresh_loop.hpp"

#include <algorithm>

#include "accounts/refresh_all.hpp"

namespace velmora {

namespace {

constexpr std::uint64_t kShortestWaitSecs = 30;
constexpr std::uint64_t kLongestWaitSecs = 3600;

Task<std::uint64_t> refresh_secs(Store& store) {
  auto lock = co_await store.mutex.lock();
  co_return store.settings.refresh_secs;
}

}  // namespace

std::chrono::seconds refresh_wait(std::uint64_t refresh_secs) {
  return std::chrono::seconds(std::clamp(refresh_secs, kShortestWaitSecs, kLongestWaitSecs));
}

Task<> refresh_loop(App& app) {
  for (;;) {
    co_await refresh_all(app);
    // Read after each pass, so a changed setting takes effect at the next wait.
    const std::uint64_t secs = co_await refresh_secs(app.store);
    const bool ran_out = co_await app.stopping.sleep_for(refresh_wait(secs));
    if (!ran_out) {
      co_return;
    }
  }
}

}  // namespace velmora

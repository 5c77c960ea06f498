#include "base/clock.hpp"

#include <chrono>

namespace velmora {

namespace {
template <typename Unit>
std::int64_t since_epoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Truncate toward the epoch: the fraction of the unit is cut off, never rounded.
  return std::chrono::duration_cast<Unit>(now).count();
}
}  // namespace

std::int64_t now_secs() {
  return clamp_before_epoch(since_epoch<std::chrono::seconds>());
}

std::int64_t now_ms() {
  return clamp_before_epoch(since_epoch<std::chrono::milliseconds>());
}

}  // namespace velmora

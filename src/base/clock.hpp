#pragma once

#include <cstdint>

namespace velmora {

// Whole unix seconds of the wall clock; 0 when the clock reads a time before 1970.
std::int64_t now_secs();

// Unix milliseconds of the wall clock; 0 when the clock reads a time before 1970.
std::int64_t now_ms();

// Clamps a signed count of units since the epoch the way both clocks do.
constexpr std::int64_t clamp_before_epoch(std::int64_t since_epoch) {
  return since_epoch < 0 ? 0 : since_epoch;
}

}  // namespace velmora

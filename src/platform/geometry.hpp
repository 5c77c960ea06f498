#pragma once

#include <cstdint>

namespace velmora {

// Screen coordinates. Physical values are device pixels; logical values are points, that is
// physical pixels divided by the monitor's scale factor.

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;

  bool operator==(const PhysicalRect&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;

  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;

  bool operator==(const LogicalSize&) const = default;
};

struct Monitor {
  PhysicalSize size;
  double scale_factor = 1;

  bool operator==(const Monitor&) const = default;
};

}  // namespace velmora

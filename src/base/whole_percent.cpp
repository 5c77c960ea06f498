#include "base/whole_percent.hpp"

#include <cmath>
#include <cstdio>

namespace velmora {

double whole_percent(double percent) {
  // std::round takes halves away from zero; adding 0.0 turns -0.0 into 0.0.
  return std::round(percent) + 0.0;
}

std::string whole_percent_text(double percent) {
  // Printed from the double itself, so a value beyond any integer type still reads right.
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", whole_percent(percent));
  return text;
}

}  // namespace velmora

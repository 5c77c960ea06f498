#pragma once

#include <string>

namespace velmora {

// A percentage as the application shows or stores it whole: rounded to the nearest integer with
// halves away from zero (44.5 gives 45, 0.4 gives 0), never a negative zero.
double whole_percent(double percent);

// The whole percentage written as a decimal integer, without a fraction ("45").
std::string whole_percent_text(double percent);

}  // namespace velmora

#pragma once

// Readable test failures for the provider types.

#include <ostream>

#include "api/api_error.hpp"

namespace velmora {

inline void PrintTo(const ApiError& error, std::ostream* out) {
  *out << api_error_debug(error);
}

}  // namespace velmora

#pragma once

#include <chrono>
#include <cstdint>

#include "app/app.hpp"
#include "base/async.hpp"

namespace velmora {

// The wait between two passes for the `refresh_secs` setting: held to 30 s .. 3600 s.
std::chrono::seconds refresh_wait(std::uint64_t refresh_secs);

// Runs a refresh pass at once, then again each time the wait for the `refresh_secs` setting
// (read after each pass) has run out after the end of the pass before. Runs until the App's
// stop signal ends its wait.
Task<> refresh_loop(App& app);

}  // namespace velmora

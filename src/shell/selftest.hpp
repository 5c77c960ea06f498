#pragma once

#include "base/async.hpp"
#include "shell/app.hpp"

namespace velmora {

// The self-test: checks the sign-ins, requests, login listener and vault, prints its report on
// standard output and asks the framework to exit with 0, or 1 when a check failed.
Task<> run_selftest(App& app);

}  // namespace velmora

#pragma once

#include "app/app.hpp"
#include "base/async.hpp"

namespace velmora {

// The update check that start-up makes once.
Task<> startup_update_check(App& app);

// The refresh loop, which runs for the rest of the process.
Task<> run_refresh_loop(App& app);

}  // namespace velmora

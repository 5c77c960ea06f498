#include "shell/startup_tasks.hpp"

#include "accounts/refresh_loop.hpp"
#include "shell/update.hpp"

namespace velmora {

Task<> startup_update_check(App& app) {
  co_await run_update_check(app);
}

Task<> run_refresh_loop(App& app) {
  if (app.start_refresh_loop) {
    co_await refresh_loop(app);
  }
}

}  // namespace velmora

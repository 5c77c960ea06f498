#include "shell/startup_tasks.hpp"

#include "poller/refresh_loop.hpp"

namespace velmora {

Task<> startup_update_check(App& app) {
  // The update check arrives with the self-updater; until then start-up checks for nothing and
  // stores nothing.
  (void)app;
  co_return;
}

Task<> run_refresh_loop(App& app) {
  if (app.start_refresh_loop) {
    co_await refresh_loop(app);
  }
}

}  // namespace velmora

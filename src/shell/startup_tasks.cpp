#include "shell/startup_tasks.hpp"

namespace velmora {

Task<> startup_update_check(App& app) {
  // The update check arrives with the self-updater; until then start-up checks for nothing and
  // stores nothing.
  (void)app;
  co_return;
}

Task<> run_refresh_loop(App& app) {
  // The refresh loop arrives with the provider requests; until then nothing is polled and the
  // accounts keep no usage.
  (void)app;
  co_return;
}

}  // namespace velmora

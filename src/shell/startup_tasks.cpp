#include "shell/startup_tasks.hpp"

#include "shell/update.hpp"

namespace velmora {

Task<> startup_update_check(App& app) {
  co_await run_update_check(app);
}

Task<> run_refresh_loop(App& app) {
  // The refresh loop arrives with the provider requests; until then nothing is polled and the
  // accounts keep no usage.
  (void)app;
  co_return;
}

}  // namespace velmora

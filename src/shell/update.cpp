#include "shell/update.hpp"

#include <string>

#include "app/publish.hpp"

namespace velmora {

Task<> run_update_check(App& app) {
  const auto updater = app.framework.make_updater();
  if (!updater) {
    co_return;
  }
  auto found = co_await (*updater)->check();
  if (!found || !found->has_value()) {
    co_return;
  }
  {
    auto guard = co_await app.store.mutex.lock();
    app.store.update_version = std::move((*found)->version);
  }
  co_await publish(app.store, app.framework);
}

Task<Status> install_update(App& app) {
  const auto updater = app.framework.make_updater();
  if (!updater) {
    co_return updater.error();
  }
  const auto found = co_await (*updater)->check();
  if (!found) {
    co_return found.error();
  }
  if (!found->has_value()) {
    co_return fail(std::string(kNoNewerRelease));
  }
  if (auto installed = co_await (*updater)->download_and_install(**found); !installed) {
    co_return installed;
  }
  co_return app.framework.restart();
}

}  // namespace velmora

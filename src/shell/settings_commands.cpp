#include "shell/settings_commands.hpp"

#include "app/publish.hpp"
#include "shell/popup.hpp"
#include "shell/windows.hpp"
#include "store/account_files.hpp"

namespace velmora {

Task<> update_settings(App& app, Settings settings) {
  // Taken before the Store's lock and held to the end: the call that stores last applies last.
  auto applying = co_await app.settings_apply_mutex.lock();
  {
    auto guard = co_await app.store.mutex.lock();
    app.store.settings = settings;
    // A failed write leaves the new settings in memory for the rest of the run.
    save_settings(settings);
  }
  co_await publish(app.store, app.framework);
  set_shortcut(app, settings.shortcut);
  co_await apply_floating(app, settings.floating);
}

Task<> set_autostart(App& app, bool enabled) {
  LaunchAtLogin& service = app.framework.launch_at_login();
  (void)(enabled ? service.enable() : service.disable());
  co_await publish(app.store, app.framework);
}

Task<> apply_startup_settings(App& app) {
  auto applying = co_await app.settings_apply_mutex.lock();
  bool shortcut = false;
  bool floating = false;
  {
    auto guard = co_await app.store.mutex.lock();
    shortcut = app.store.settings.shortcut;
    floating = app.store.settings.floating;
  }
  set_shortcut(app, shortcut);
  co_await apply_floating(app, floating);
}

}  // namespace velmora

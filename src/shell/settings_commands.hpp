#pragma once

#include "app/app.hpp"
#include "base/async.hpp"
#include "store/records.hpp"

namespace velmora {

// Replaces the Store's settings whole, writes settings.json, publishes, then applies the
// shortcut and the floating widget. Calls apply in the order they stored their settings, so
// the shell always ends up following the settings stored last.
Task<> update_settings(App& app, Settings settings);

// Switches launch at login and publishes; a failed switch is dropped, and the snapshot then
// shows what the service reports.
Task<> set_autostart(App& app, bool enabled);

// At start-up: applies the saved shortcut and floating settings.
Task<> apply_startup_settings(App& app);

}  // namespace velmora

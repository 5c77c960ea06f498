#pragma once

#include <cstdint>
#include <string_view>

#include "app/app.hpp"
#include "base/async.hpp"
#include "bundle/identity.hpp"  // kPopupLabel
#include "platform/services.hpp"
#include "platform/window.hpp"

namespace velmora {

// After focus loss hid the popup, a trigger this soon shows nothing: it is the click that took
// the focus away.
inline constexpr std::uint64_t kFocusLossGuardMs = 300;

// The one global shortcut: Super+Shift+U, the desktop's counterpart of Cmd+Shift+U.
Shortcut toggle_shortcut();

// Hides the popup when it shows; otherwise, unless focus loss hid it within the guard, places it
// under the tray item, shows and focuses it, and publishes. Runs on the main thread or a worker.
void toggle_popup(App& app);

// The popup's window events: a loss of focus hides it and records when.
void on_popup_event(App& app, WindowEvent event);

// The global shortcut's handler: a press toggles the popup, a release does nothing.
void on_shortcut(App& app, const Shortcut& shortcut, ShortcutState state);

// A later launch of the program toggles the popup; its arguments are not read.
void on_second_instance(App& app);

// Unregisters the shortcut and, when `on`, registers it again. Failures are ignored.
void set_shortcut(App& app, bool on);

// The publish that follows each showing of the popup.
Task<> publish_on_show(App& app);

}  // namespace velmora

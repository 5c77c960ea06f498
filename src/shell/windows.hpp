#pragma once

#include <string_view>

#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"
#include "bundle/identity.hpp"  // kFloatLabel, kGuideLabel
#include "platform/window.hpp"

namespace velmora {

// The floating widget's left edge on the primary screen, in logical points: 16 points from the
// right edge for its first, 250-point width, or 60 when the screen cannot say or is too narrow.
double floating_left_edge(Framework& framework);

// Opens the floating widget when `on` and it is not open, below the popup when that is shown;
// closes it when not `on` and it is. Failures are ignored. Runs on a worker thread.
void set_floating(App& app, bool on);

// set_floating, then the open widget sized for the accounts it shows now; later snapshots keep
// it so as they are published. Never with the Store's lock held.
Task<> apply_floating(App& app, bool on);

// Hides the popup, makes the application a regular one and brings up the guide window,
// creating it when it is not open. Answers null; failures are ignored. Main thread.
Json open_guide(App& app);

// Closing the guide window makes the application an accessory one again.
void on_guide_event(App& app, WindowEvent event);

}  // namespace velmora

#pragma once

#include "app/app.hpp"
#include "base/async.hpp"

namespace velmora {

// One refresh pass: every account's usage, one account after the other in list order, then the
// candidates on the machine, both providers' status pages, the time of the update and the
// day's peak in the history; ends by publishing. Never fails: an account that fails records its
// error and the pass goes on. Nothing marks a pass as running, so passes may overlap.
Task<> refresh_all(App& app);

}  // namespace velmora

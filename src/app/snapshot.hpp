#pragma once

#include "base/async.hpp"
#include "base/json.hpp"
#include "platform/services.hpp"
#include "store/store.hpp"

namespace velmora {

// What the pages see of the Store: one JSON object, built afresh on every request, with the keys
// of every object in bytewise order. Tokens, sources, back-off times and alert levels stay out.
using StateSnapshot = Json;

// Takes the Store's lock, builds the snapshot and releases the lock. Whether launch at login is
// on is asked of the service while the lock is held; a service that cannot tell gives false.
// Never called with the lock already held.
Task<StateSnapshot> snapshot(Store& store, LaunchAtLogin& launch_at_login);

}  // namespace velmora

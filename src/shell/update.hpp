#pragma once

#include "app/app.hpp"
#include "base/async.hpp"
#include "base/result.hpp"

namespace velmora {

// The rejection of an install when a fresh check finds nothing newer.
inline constexpr std::string_view kNoNewerRelease = "Không có bản cập nhật mới.";

// Asks the self-updater for a newer release. When it finds one, its version text replaces
// `update_version` and the state is published. Every failure, and a check that finds nothing,
// leaves the Store as it was, publishes nothing and is told to no one.
Task<> run_update_check(App& app);

// Checks again (whatever `update_version` holds), then downloads, verifies and installs the
// release this check found, and restarts the application. Gives the failure the call is rejected
// with: kNoNewerRelease, or the self-updater's or the restart's own text. Success means the
// restart is under way, so the call must stay unanswered. Changes nothing in the Store.
Task<Status> install_update(App& app);

}  // namespace velmora

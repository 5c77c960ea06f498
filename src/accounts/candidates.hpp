#pragma once

#include <string>

#include "app/app.hpp"
#include "base/async.hpp"
#include "base/result.hpp"

namespace velmora {

// The command-line sign-ins on the machine that could become accounts.

// Identifies every usable Claude Code and Codex sign-in that is not yet an account (a profile or
// usage request each) and replaces the Store's candidates with them, one per email and provider.
// Sign-ins that expired, that an account reads already or that cannot be identified are left
// out without a word. Does not publish.
Task<> discover_candidates(App& app);

// Adopts the sign-in at `source` as an account: a Codex one when `provider` is exactly "codex",
// a Claude Code one otherwise. The account replaces the one with the same id where it stands,
// or joins the end of the list; its candidate goes, and it is refreshed and published. Fails
// with the text the settings sheet shows, and then changes nothing.
Task<Status> add_candidate(App& app, std::string provider, std::string source);

// Removes the account `id` of any kind with its runtime entry and its vault item, writes
// accounts.json (also when nothing was removed), scans for candidates again and publishes.
Task<> remove_account(App& app, std::string id);

}  // namespace velmora

#pragma once

#include <curl/curl.h>

#include "base/async.hpp"

namespace velmora {

// libcurl's process-wide set-up, made once on first use; false when it failed.
bool curl_ready();

// Runs one configured libcurl easy handle to its end without holding a thread: the transfer
// joins the one multi handle of the calling task's execution context, whose sockets and timer
// are waited on by that context. Any number of transfers may run at once. The handle's own
// callbacks run on the context's threads, one at a time.
//
// When the context shuts down, transfers still in flight are dropped with the tasks awaiting
// them, so ending the runtime never waits for a provider that stopped answering.
Task<CURLcode> perform_transfer(CURL* easy);

}  // namespace velmora

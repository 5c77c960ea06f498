/*
 * Recovers a window whose page lost its web process. It clears the page's listeners, writes one
 * line with the reason on standard error, and starts the window's reload timer with the wait its
 * backoff gives.
 */
#include "gtk/page_recovery.hpp"

#include <iostream>
#include <string>

#include "gtk/page_scheme.hpp"
#include "gtk/web_window.hpp"

namespace velmora::gtk {

namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it used more memory than allowed";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended";
  }
  // A reason outside the three named ones falls through to this generic text.
  return "it ended";
}

}  // namespace

void reload_after_process_end(WebWindow& window, WebKitWebProcessTerminationReason reason) {
  // Whatever the dead page listened to went with it.
  window.listeners.clear();
  // The backoff learns of the end now. A wait of zero reloads at once, and any other wait is
  // printed in seconds.
  const auto wait = window.reload_backoff.ended(PageReloadBackoff::Clock::now());
  std::cerr << "velmora: the page of the window \"" << window.label << "\" lost its web process ("
            << reason_text(reason) << "); loading it again";
  if (wait.count() > 0) {
    std::cerr << " in " << wait.count() / 1000.0 << " s";
  }
  std::cerr << '\n';
  window.reload.start(wait, [&window] {
    // The view may be gone by the time the timer fires. The backoff is told of the reload before
    // the page starts loading.
    if (window.view == nullptr) {
      return;
    }
    window.reload_backoff.reloaded(PageReloadBackoff::Clock::now());
    webkit_web_view_load_uri(window.view, page_url(window.options.page).c_str());
  });
}

}  // namespace velmora::gtk

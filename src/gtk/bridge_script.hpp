#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace velmora::gtk {

// The script message handler the pages post their calls to: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view kMessageHandlerName = "velmora";

// The attribute that marks an element as its window's drag region.
inline constexpr std::string_view kDragRegionAttribute = "data-velmora-drag-region";

// The core bridge script, injected into every page before the page's own scripts. It defines
// the global bridge object with `invoke(name, args)` (a promise of the command's answer, or a
// rejection with its text), `listen(name, handler)` (the handler gets {event, id, payload}) and
// `version` (the running package version, `version` here), and turns a primary-button press on
// a drag region into a window move.
std::string core_bridge_script(std::string_view version);

// A JSON value written so that it can stand as an expression inside any script, including an
// HTML script element: compact JSON in which "<", ">", "&", U+2028 and U+2029 are escaped.
std::string script_json(const Json& value);

// The script that hands an event to the page's listeners.
std::string event_script(std::string_view event, const Json& payload);

// The text the page's bridge receives as the answer to one call.
std::string answer_text(const Result<Json>& answer);

// One call as a page posts it: {"cmd": name, "args": object}.
struct PageCall {
  std::string name;
  JsonDocument args;
};

// Reads a posted call; fails on anything but an object with a text `cmd` and an object `args`.
Result<PageCall> parse_page_call(std::string_view message);

}  // namespace velmora::gtk

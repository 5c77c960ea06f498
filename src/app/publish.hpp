#pragma once

#include <string>

#include "app/snapshot.hpp"
#include "base/async.hpp"
#include "platform/framework.hpp"
#include "store/store.hpp"

namespace velmora {

// The tray item that publishing writes its title and tooltip to.
inline constexpr std::string_view kTrayId = "main";

// The tray item's texts for one snapshot: one part per account with a usage view.
struct TrayTexts {
  std::string title;    // "46% · 81%", or "C46 X81" in compact mode; empty without usage
  std::string tooltip;  // the display name, one line per account, the waiting-reset line
};

TrayTexts tray_texts(const StateSnapshot& state);

// Makes the Store's state visible everywhere at once, from one fresh snapshot: the tray title
// and tooltip, ~/.velmora/status.json while `json_export` is on, then the `state` event to
// every page, with the floating widget sized for the cells its page shows. Takes the Store's lock
// only for the snapshot, so the caller must not hold it. Nothing in it fails its caller: each
// failed step is skipped and the next one still runs.
Task<> publish(Store& store, Framework& framework);

}  // namespace velmora

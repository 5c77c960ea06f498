#pragma once

#include "gtk/status_notifier.hpp"

namespace velmora::gtk {

// The glyph as a panel of any colour shows it: its shape in a light colour, ringed by a dark
// outline, since a panel shows a tray item's pixmap as it is and never recolours it. The shape
// comes from the glyph's alpha alone.
IconPixmap outlined_for_any_panel(const IconPixmap& glyph);

}  // namespace velmora::gtk

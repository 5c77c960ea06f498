/*
 * Renders a shortcut as display text.
 */
#include "platform/services.hpp"

namespace velmora {

std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  const auto add = [&](unsigned flag, std::string_view name) {
    if ((shortcut.modifiers & flag) != 0) {
      text.append(name).append("+");
    }
  };
  // The order is fixed, not numeric: Control|Alt with key K gives "Control+Alt+K".
  add(Shortcut::Super, "Super");
  add(Shortcut::Control, "Control");
  add(Shortcut::Alt, "Alt");
  add(Shortcut::Shift, "Shift");
  return text + shortcut.key;
}

}  // namespace velmora

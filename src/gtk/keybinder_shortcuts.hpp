#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtk/main_thread.hpp"
#include "platform/services.hpp"

namespace velmora::gtk {

// The GTK accelerator of a shortcut, e.g. "<Super><Shift>u".
std::string accelerator_text(const Shortcut& shortcut);

// Global shortcuts grabbed on the X11 root window through keybinder. Registration and its undoing
// run on the main thread; presses reach the handler there. Keybinder reports presses only, so
// the handler never hears a release. Without X11 (a Wayland session without XWayland) nothing
// can be grabbed: every registration fails, and the first one says so on standard error.
class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  KeybinderShortcuts(MainThread& main_thread, ShortcutHandler handler);
  ~KeybinderShortcuts() override;

  // Main thread, once GTK is initialised.
  void initialise();

  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;

  // Main thread: drops every grab.
  void release_all();

 private:
  struct Binding;

  MainThread& main_thread_;
  ShortcutHandler handler_;
  bool usable_ = false;
  bool initialised_ = false;
  bool told_unusable_ = false;
  std::vector<std::unique_ptr<Binding>> bindings_;  // main thread only
};

}  // namespace velmora::gtk

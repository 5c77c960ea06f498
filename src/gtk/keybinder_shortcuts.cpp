/*
 * Grabs global shortcuts through keybinder on an X11 display, running each registration and
 * unregistration on the main thread through MainThread::invoke and handing back its Status to the
 * calling thread. initialise has to run first; until it has, and whenever the display is not X11,
 * every registration fails. Each grab keeps a Binding, whose address keybinder holds as the
 * callback's data, so the Binding stays in bindings_ exactly as long as its accelerator is bound.
 */
#include "gtk/keybinder_shortcuts.hpp"

#include <gdk/gdk.h>
#include <keybinder.h>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "gtk/signal.hpp"
#include "platform/main_thread_calls.hpp"

namespace velmora::gtk {

// The data keybinder hands the press callback; it is kept behind a unique_ptr so its address stays
// the same when bindings_ grows.
struct KeybinderShortcuts::Binding {
  KeybinderShortcuts* owner;
  Shortcut shortcut;
  std::string accelerator;
};

namespace {

// Told by the display's type name: gdkx.h would bring in Xlib, whose macros (Status among
// them) clash with the project's names.
bool display_is_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkX11Display";
}

}  // namespace

// Modifiers always come in the order Super, Control, Alt, Shift and the key is lowercased, e.g.
// Control and Shift with key "U" give "<Control><Shift>u".
std::string accelerator_text(const Shortcut& shortcut) {
  std::string text;
  if ((shortcut.modifiers & Shortcut::Super) != 0) {
    text += "<Super>";
  }
  if ((shortcut.modifiers & Shortcut::Control) != 0) {
    text += "<Control>";
  }
  if ((shortcut.modifiers & Shortcut::Alt) != 0) {
    text += "<Alt>";
  }
  if ((shortcut.modifiers & Shortcut::Shift) != 0) {
    text += "<Shift>";
  }
  std::string key = shortcut.key;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text + key;
}

KeybinderShortcuts::KeybinderShortcuts(MainThread& main_thread, ShortcutHandler handler)
    : main_thread_(main_thread), handler_(std::move(handler)) {}

KeybinderShortcuts::~KeybinderShortcuts() = default;

void KeybinderShortcuts::initialise() {
  initialised_ = true;
  usable_ = display_is_x11();
  if (!usable_) {
    return;
  }
  keybinder_init();
  // With cooked accelerators keybinder folds Shift into the key and <Super><Shift>u never fires.
  keybinder_set_use_cooked_accelerators(FALSE);
}

Status KeybinderShortcuts::register_shortcut(const Shortcut& shortcut) {
  std::optional<Status> outcome;
  // The lambda writes into this frame through its reference captures; outcome stays empty when the
  // loop ended before the lambda ran.
  const bool ran = main_thread_.invoke([&] {
    const std::string accelerator = accelerator_text(shortcut);
    // The message goes out for the first failing registration only; every later one fails
    // silently.
    if (!initialised_ || !usable_) {
      if (!told_unusable_) {
        told_unusable_ = true;
        std::cerr << "velmora: global shortcuts need an X11 display; " << accelerator
                  << " stays off\n";
      }
      outcome = fail("global shortcuts need an X11 display");
      return;
    }
    // A duplicate is found by comparing Shortcut values, so two shortcuts that differ in some way
    // are both accepted.
    for (const auto& binding : bindings_) {
      if (binding->shortcut == shortcut) {
        outcome = fail(shortcut_text(shortcut) + " is registered already");
        return;
      }
    }
    auto binding = std::make_unique<Binding>(Binding{this, shortcut, accelerator});
    // The unary plus turns the captureless lambda into the plain function pointer keybinder takes;
    // the Binding moves into bindings_ only once the grab succeeds, and is freed at the end of
    // this scope otherwise.
    const gboolean bound = keybinder_bind_full(
        accelerator.c_str(),
        +[](const char*, void* data) {
          auto* bound_binding = static_cast<Binding*>(data);
          guarded("global shortcut", [&] {
            if (bound_binding->owner->handler_) {
              bound_binding->owner->handler_(bound_binding->shortcut, ShortcutState::Pressed);
            }
          });
        },
        binding.get(), nullptr);
    if (!bound) {
      outcome = fail(shortcut_text(shortcut) + " is held by another program");
      return;
    }
    bindings_.push_back(std::move(binding));
    outcome = Status{};
  });
  // Both a job that never ran and one that ran without setting outcome are reported as the loop
  // having ended.
  if (!ran || !outcome) {
    return loop_ended();
  }
  return *outcome;
}

Status KeybinderShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::optional<Status> outcome;
  const bool ran = main_thread_.invoke([&] {
    const auto it = std::find_if(bindings_.begin(), bindings_.end(), [&](const auto& binding) {
      return binding->shortcut == shortcut;
    });
    if (it == bindings_.end()) {
      outcome = fail(shortcut_text(shortcut) + " is not registered");
      return;
    }
    // The grab is dropped before erase frees the Binding, so keybinder no longer holds its address
    // as data once it is gone.
    keybinder_unbind_all((*it)->accelerator.c_str());
    bindings_.erase(it);
    outcome = Status{};
  });
  if (!ran || !outcome) {
    return loop_ended();
  }
  return *outcome;
}

// Runs on the calling thread directly rather than through invoke, so it belongs on the main
// thread.
void KeybinderShortcuts::release_all() {
  for (const auto& binding : bindings_) {
    keybinder_unbind_all(binding->accelerator.c_str());
  }
  bindings_.clear();
}

}  // namespace velmora::gtk

#include "shell/popup.hpp"

#include "app/publish.hpp"

namespace velmora {

Shortcut toggle_shortcut() {
  return {Shortcut::Super | Shortcut::Shift, "U"};
}

void toggle_popup(App& app) {
  Framework& framework = app.framework;
  if (!framework.has_window(kPopupLabel)) {
    return;
  }
  const auto visible = framework.is_window_visible(kPopupLabel);
  if (visible.ok() && *visible) {
    (void)framework.hide_window(kPopupLabel);
    return;
  }
  const auto now = static_cast<std::uint64_t>(app.now_ms());
  const auto last_hide = app.last_hide_ms.load(std::memory_order_relaxed);
  const std::uint64_t since_hide = now > last_hide ? now - last_hide : 0;
  if (since_hide < kFocusLossGuardMs) {
    return;
  }
  // Without a known tray position the popup shows where it was.
  (void)framework.positioner().move_to_tray_center(kPopupLabel);
  (void)framework.show_window(kPopupLabel);
  (void)framework.focus_window(kPopupLabel);
  app.spawn(publish_on_show(app));
}

void on_popup_event(App& app, WindowEvent event) {
  if (event != WindowEvent::Unfocused) {
    return;
  }
  (void)app.framework.hide_window(kPopupLabel);
  app.last_hide_ms.store(static_cast<std::uint64_t>(app.now_ms()), std::memory_order_relaxed);
}

void on_shortcut(App& app, const Shortcut&, ShortcutState state) {
  if (state == ShortcutState::Pressed) {
    toggle_popup(app);
  }
}

void on_second_instance(App& app) {
  toggle_popup(app);
}

void set_shortcut(App& app, bool on) {
  GlobalShortcuts& shortcuts = app.framework.global_shortcuts();
  (void)shortcuts.unregister_shortcut(toggle_shortcut());
  if (on) {
    // Another program may hold the combination; the shortcut then simply does nothing.
    (void)shortcuts.register_shortcut(toggle_shortcut());
  }
}

Task<> publish_on_show(App& app) {
  co_await publish(app.store, app.framework);
}

}  // namespace velmora

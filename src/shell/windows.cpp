#include "shell/windows.hpp"

#include "app/floating_widget.hpp"
#include "bundle/identity.hpp"
#include "shell/popup.hpp"

namespace velmora {

namespace {

// Its size with nothing to show yet; the first snapshot it is fitted to gives it its own.
LogicalSize float_first_size() {
  return widget_size(0, widget_layout::kMinWidth);
}

WindowOptions float_options(double left) {
  WindowOptions options;
  options.label = std::string(kFloatLabel);
  options.page = "float.html";
  options.title = std::string(kDisplayName);
  options.inner_size = float_first_size();
  options.position = LogicalPosition{left, kWidgetTop};
  options.resizable = false;
  options.transparent = true;
  options.decorations = false;
  options.always_on_top = true;
  // A widget, not a dialog: it takes no focus when it opens and stays out of the task switcher.
  options.focus = false;
  options.skip_taskbar = true;
  return options;
}

WindowOptions guide_options() {
  WindowOptions options;
  options.label = std::string(kGuideLabel);
  options.page = "huong-dan.html";
  options.title = "Hướng dẫn — " + std::string(kDisplayName);
  options.inner_size = {760, 840};
  options.min_inner_size = LogicalSize{480, 500};
  options.resizable = true;
  return options;
}

}  // namespace

double floating_left_edge(Framework& framework) {
  if (!framework.has_window(kPopupLabel)) {
    return kWidgetFallbackLeft;
  }
  const auto monitor = framework.primary_monitor(kPopupLabel);
  if (!monitor || !*monitor || !((*monitor)->scale_factor > 0)) {
    return kWidgetFallbackLeft;
  }
  const double left = (*monitor)->size.width / (*monitor)->scale_factor -
                      (float_first_size().width + kWidgetScreenMargin);
  return left > 0 ? left : kWidgetFallbackLeft;
}

void set_floating(App& app, bool on) {
  Framework& framework = app.framework;
  if (!on) {
    if (framework.has_window(kFloatLabel)) {
      (void)framework.close_window(kFloatLabel);
    }
    return;
  }
  if (framework.has_window(kFloatLabel)) {
    return;  // an open widget stays where it is
  }
  // Of two overlapping openings the framework refuses the second label; that refusal is dropped.
  if (framework.create_window(float_options(floating_left_edge(framework)), {})) {
    keep_popup_above_widget(framework);
  }
}

Task<> apply_floating(App& app, bool on) {
  set_floating(app, on);
  if (on) {
    fit_floating_widget(app.framework,
                        co_await snapshot(app.store, app.framework.launch_at_login()));
  }
}

Json open_guide(App& app) {
  Framework& framework = app.framework;
  if (framework.has_window(kPopupLabel)) {
    (void)framework.hide_window(kPopupLabel);
  }
  (void)framework.set_activation_policy(ActivationPolicy::Regular);
  if (framework.has_window(kGuideLabel)) {
    (void)framework.show_window(kGuideLabel);
    (void)framework.focus_window(kGuideLabel);
  } else {
    (void)framework.create_window(guide_options(),
                                  [&app](WindowEvent event) { on_guide_event(app, event); });
  }
  return nullptr;
}

void on_guide_event(App& app, WindowEvent event) {
  if (event == WindowEvent::Destroyed) {
    (void)app.framework.set_activation_policy(ActivationPolicy::Accessory);
  }
}

}  // namespace velmora

#include "shell/startup.hpp"

#include <iostream>

#include "api/endpoints.hpp"
#include "app/publish.hpp"
#include "base/clock.hpp"
#include "bundle/asset_table.hpp"
#include "bundle/bundle.hpp"
#include "bundle/icons.hpp"
#include "bundle/identity.hpp"
#include "shell/dispatcher.hpp"
#include "shell/popup.hpp"
#include "shell/selftest.hpp"
#include "shell/settings_commands.hpp"
#include "shell/startup_tasks.hpp"
#include "store/account_files.hpp"

namespace velmora {

namespace {

constexpr int kFailedStart = 101;

int failed_start(const RunOptions& options, const std::string& reason) {
  std::ostream& errors = options.errors != nullptr ? *options.errors : std::cerr;
  errors << "không chạy được ứng dụng: " << reason << '\n';
  errors.flush();
  return kFailedStart;
}

// The services in the order they are registered, and so initialised. The self-test runs beside
// a running instance, so it leaves out the single-instance guard.
std::vector<Service> services(bool selftest) {
  std::vector<Service> registered;
  if (!selftest) {
    registered.push_back(Service::SingleInstance);
  }
  registered.insert(registered.end(),
                    {Service::WindowPositioner, Service::LaunchAtLogin, Service::Notifications,
                     Service::Updater, Service::GlobalShortcut});
  return registered;
}

}  // namespace

bool has_selftest_flag(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--selftest") {
      return true;
    }
  }
  return false;
}

int run_app(const std::vector<std::string>& args, const FrameworkFactory& make_framework,
            const RunOptions& options) {
  const bool selftest = has_selftest_flag(args);
  auto made = make_framework(selftest);
  if (!made) {
    return failed_start(options, made.error().text);
  }
  const std::shared_ptr<Framework> framework = std::move(made).value();
  App app(*framework, options.clock_ms ? options.clock_ms : std::function<std::int64_t()>(now_ms));
  app.start_refresh_loop = options.start_refresh_loop;

  // The first look-up of the data directory creates it and migrates the legacy folder before
  // the accounts are read. Neither read fails: a faulty file gives the empty list or defaults.
  app.store.accounts = load_accounts().value;
  app.store.settings = load_settings().value;

  const auto bundle = build_bundle_on_own_thread(embedded_web_files());
  if (!bundle) {
    return failed_start(options, bundle.error().text);
  }
  const auto status = framework->run(*bundle, run_plan(app, args, selftest));
  if (!status) {
    return failed_start(options, status.error().text);
  }
  return *status;
}

RunPlan run_plan(App& app, const std::vector<std::string>& args, bool selftest) {
  RunPlan plan;
  plan.args = args;
  plan.services = services(selftest);
  if (!selftest) {
    plan.on_second_instance = [&app](std::vector<std::string>, std::string) {
      on_second_instance(app);
    };
  }
  plan.on_shortcut = [&app](const Shortcut& shortcut, ShortcutState state) {
    on_shortcut(app, shortcut, state);
  };
  plan.on_command = [&app](CommandCall& call) { return dispatch_command(app, call); };
  plan.setup = [&app, selftest] { return setup(app, selftest); };
  plan.update_manifest_url = endpoints_from_environment().update_manifest_url;
  return plan;
}

Status setup(App& app, bool selftest) {
  Framework& framework = app.framework;
  (void)framework.set_activation_policy(ActivationPolicy::Accessory);
  if (selftest) {
    app.spawn(run_selftest(app));
    return {};
  }

  const auto icon = tray_icon(embedded_icon_files());
  if (!icon) {
    return icon.error();
  }
  TrayOptions tray;
  tray.id = std::string(kTrayId);
  tray.icon_png = {reinterpret_cast<const char*>(icon->png.data()), icon->png.size()};
  tray.icon_as_template = true;
  tray.tooltip = std::string(kDisplayName);
  tray.menu = {MenuItem{"quit", "Thoát " + std::string(kDisplayName), true}};
  tray.menu_on_left_click = false;  // a left click toggles the popup; the menu is the right's
  tray.on_menu = [&app](const std::string& item_id) { on_tray_menu_event(app, item_id); };
  tray.on_icon = [&app](const TrayIconEvent& event) { on_tray_icon_event(app, event); };
  if (auto made = framework.create_tray(std::move(tray)); !made) {
    return made;
  }

  if (framework.has_window(kPopupLabel)) {
    (void)framework.set_window_event_handler(
        kPopupLabel, [&app](WindowEvent event) { on_popup_event(app, event); });
  }

  app.spawn(apply_startup_settings(app));
  app.spawn(startup_update_check(app));
  app.spawn(run_refresh_loop(app));
  return {};
}

void on_tray_menu_event(App& app, const std::string& item_id) {
  if (item_id == "quit") {
    app.framework.request_exit(0);
  }
}

void on_tray_icon_event(App& app, const TrayIconEvent& event) {
  if (event.kind == TrayEventKind::DoubleClick) {
    return;
  }
  app.framework.positioner().set_tray_rect(event.rect);
  if (event.kind == TrayEventKind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    toggle_popup(app);
  }
}

}  // namespace velmora

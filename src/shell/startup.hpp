#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "platform/framework.hpp"
#include "platform/tray.hpp"

namespace velmora {

// True when one of the arguments, program path included, is exactly "--selftest".
bool has_selftest_flag(const std::vector<std::string>& args);

// Makes the framework the application runs in, knowing whether this is a self-test run; or
// fails with the reason the application cannot run.
using FrameworkFactory = std::function<Result<std::shared_ptr<Framework>>(bool selftest)>;

struct RunOptions {
  std::function<std::int64_t()> clock_ms;  // the wall clock in unix ms; none: the system's
  std::ostream* errors = nullptr;          // where a failed start is told; none: standard error
  bool start_refresh_loop = true;          // false: no refresh pass runs on its own
};

// The application's main routine: scans the arguments for "--selftest", makes the framework,
// loads the Store from accounts.json and settings.json, builds the bundle on a
// thread of its own and runs the application until it ends. Gives the exit status: the one the
// exit was asked with, 0 for a launch that handed itself to the running instance, or 101 after
// telling "không chạy được ứng dụng: <reason>" when the start failed.
int run_app(const std::vector<std::string>& args, const FrameworkFactory& make_framework,
            const RunOptions& options = {});

// What run_app hands the framework for the application: the services in their order (no
// single-instance guard for the self-test), the handlers and the setup hook.
RunPlan run_plan(App& app, const std::vector<std::string>& args, bool selftest);

// The framework's setup hook: the accessory policy, then the self-test alone, or the tray item,
// the popup's focus handler and the three start-up tasks. Main thread.
Status setup(App& app, bool selftest);

void on_tray_menu_event(App& app, const std::string& item_id);
void on_tray_icon_event(App& app, const TrayIconEvent& event);

}  // namespace velmora

/*
 * Runs the application on an in-memory desktop, with its event loop on a thread the harness owns.
 * AppHarness builds the bundle from the embedded web files and creates App with the fake clock.
 * start runs the desktop with run_plan on loop_, then waits until the desktop is running and
 * settled. stop lowers the refresh loop's stop flag, settles, asks the desktop to exit with 0,
 * joins loop_ and reads status_. RunningProgram instead drives run_app on its own thread and hands
 * it the shared desktop as its framework. Both keep a LocalUpdateManifest alive, and eventually
 * and answer_of bound every wait to 30 s.
 */
#include "support/app_harness.hpp"

#include <cstdlib>

#include "bundle/asset_table.hpp"
#include "support/loopback_server.hpp"

namespace velmora::testing {

namespace {

constexpr auto kPatience = std::chrono::seconds(30);
constexpr const char* kManifestVariable = "VELMORA_UPDATE_MANIFEST_URL";

std::string local_manifest_url() {
  if (const char* served = std::getenv(kManifestVariable)) {
    return served;
  }
  return "http://127.0.0.1:" + std::to_string(refused_loopback_port()) + "/latest.json";
}

}  // namespace

// The variable keeps a value the test already served, or gets the refused URL; the previous value
// returns when the guard is destroyed.
LocalUpdateManifest::LocalUpdateManifest() : guard_(kManifestVariable, local_manifest_url()) {}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    // The condition is tested before the deadline, so false comes only after a full 30 s in which
    // the condition never held.
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

CommandAnswer answer_of(std::future<CommandAnswer> answer) {
  // The wait is bounded because get on a future that is never set would block the test forever.
  if (answer.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the call was not answered";
    return fail("<no answer>");
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    ADD_FAILURE() << "the call was dropped unanswered";
    return fail("<dropped>");
  }
}

PhysicalRect tray_at(std::int32_t x, std::int32_t y) {
  return {{x, y}, {44, 44}};
}

AppHarness::AppHarness(HeadlessOptions options)
    : desktop_(std::make_shared<TestDesktop>(std::move(options))) {
  auto bundle = build_bundle(embedded_web_files());
  EXPECT_TRUE(bundle.ok());
  // On a failed build bundle_ stays null, and start's assertion stops the test.
  if (bundle) {
    bundle_ = std::make_unique<Bundle>(std::move(bundle).value());
  }
  app_ = std::make_unique<App>(*desktop_, clock_.function());
  // No refresh pass runs beside a test unless the test asks for the loop.
  app_->start_refresh_loop = false;
}

AppHarness::~AppHarness() {
  // Only a harness that started and was not stopped still has a joinable thread; destroying a
  // joinable std::thread would terminate the process.
  if (loop_.joinable()) {
    stop();
  }
}

void AppHarness::start(bool selftest) {
  ASSERT_TRUE(bundle_);
  loop_ = std::thread([this, selftest] {
    // status_ is written on loop_ and read in stop only after the join.
    status_ = desktop_->run(*bundle_, run_plan(*app_, {"velmora"}, selftest));
  });
  ASSERT_TRUE(desktop_->wait_until_running());
  settle();
}

int AppHarness::stop() {
  app_->stopping.stop();
  settle();
  desktop_->request_exit(0);
  loop_.join();
  if (!status_ || !status_->ok()) {
    ADD_FAILURE() << "the run did not end with a status";
    return -1;
  }
  // The first dereference opens the optional, the second the Result.
  return **status_;
}

void AppHarness::settle() {
  // Window events queued so far run first, then every task they or earlier calls started.
  desktop_->run_on_main_thread([] {});
  EXPECT_TRUE(app_->wait_until_idle(kPatience)) << "tasks still running";
  // The second pass handles window events that the finishing tasks posted.
  desktop_->run_on_main_thread([] {});
}

CommandAnswer AppHarness::invoke(const std::string& command, const std::string& args_json,
                                 const std::string& window) {
  return answer_of(desktop_->invoke(window, command, args_json));
}

std::vector<Json> AppHarness::popup_states() const {
  std::vector<Json> states;
  if (const auto popup = desktop_->window("popup")) {
    for (const auto& event : popup->events) {
      if (event.name == "state") {
        states.push_back(event.payload);
      }
    }
  }
  return states;
}

std::shared_ptr<TestDesktop> desktop_on(std::shared_ptr<HeadlessInstanceBus> bus) {
  HeadlessOptions options;
  options.bus = std::move(bus);
  return std::make_shared<TestDesktop>(std::move(options));
}

RunningProgram::RunningProgram(std::vector<std::string> args, std::shared_ptr<TestDesktop> desktop,
                               std::function<std::int64_t()> clock)
    : desktop_(std::move(desktop)) {
  thread_ = std::thread([this, args = std::move(args), clock = std::move(clock)] {
    RunOptions run;
    run.clock_ms = clock;
    run.errors = &errors_;
    run.start_refresh_loop = false;
    status_ = run_app(
        args,
        [this](bool) -> Result<std::shared_ptr<Framework>> {
          // The returned pointer shares ownership of desktop_, so the desktop outlives the run on
          // either side.
          return std::shared_ptr<Framework>(desktop_);
        },
        run);
  });
}

RunningProgram::~RunningProgram() {
  if (thread_.joinable()) {
    // Exit is requested first, so a program still running ends and the join returns.
    desktop_->request_exit(0);
    thread_.join();
  }
}

int RunningProgram::wait() {
  if (thread_.joinable()) {
    thread_.join();
  }
  // -1 when the run stored no status.
  return status_.value_or(-1);
}

}  // namespace velmora::testing

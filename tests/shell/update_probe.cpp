// The application on the in-memory desktop as a program of its own, so that an installed update
// really replaces its file and restarts it. It acts as the user too: once the application runs,
// it presses the update banner. The install answers only when it fails; the program then tells
// why and ends with status 3.

#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/startup.hpp"
#include "support/test_desktop.hpp"

namespace {

constexpr int kInstallAnswered = 3;

void press_update_banner(velmora::testing::TestDesktop& desktop) {
  if (!desktop.wait_until_running()) {
    return;
  }
  auto answer = desktop.invoke("popup", "install_update");
  try {
    const auto value = answer.get();
    std::cerr << "install_update answered: "
              << (value ? velmora::to_compact(*value) : value.error().text) << std::endl;
  } catch (const std::future_error&) {
    std::cerr << "install_update was dropped unanswered" << std::endl;
  }
  desktop.request_exit(kInstallAnswered);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  const std::vector<std::string> args(argv, argv + argc);
  std::thread user;
  const int status = run_app(args, [&user](bool) -> Result<std::shared_ptr<Framework>> {
    auto desktop =
        std::make_shared<testing::TestDesktop>(HeadlessOptions{}, testing::RestartMode::Process);
    user = std::thread([desktop] { press_update_banner(*desktop); });
    return std::shared_ptr<Framework>(desktop);
  });
  if (user.joinable()) {
    user.join();
  }
  return status;
}

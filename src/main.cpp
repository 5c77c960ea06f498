#include <memory>
#include <string>
#include <vector>

#include "platform/headless/headless_framework.hpp"
#include "platform/secret_service/secret_service_store.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
  using namespace velmora;
  const std::vector<std::string> args(argv, argv + argc);
  return run_app(args, [](bool selftest) -> Result<std::shared_ptr<Framework>> {
    // The desktop backend is not built yet. The self-test needs no display, so it runs on the
    // in-memory desktop with the session's real credential store; the interface cannot run.
    if (!selftest) {
      return fail("no display backend");
    }
    HeadlessOptions options;
    options.credentials = std::make_unique<SecretServiceStore>();
    return std::shared_ptr<Framework>(std::make_shared<HeadlessFramework>(std::move(options)));
  });
}

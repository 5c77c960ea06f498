#include <memory>
#include <string>
#include <vector>

#include "gtk/gtk_framework.hpp"
#include "headless/headless_framework.hpp"
#include "keyring/secret_service_store.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
  using namespace velmora;
  const std::vector<std::string> args(argv, argv + argc);
  return run_app(args, [](bool selftest) -> Result<std::shared_ptr<Framework>> {
    auto display = gtk::open_display();
    if (display) {
      return std::shared_ptr<Framework>(std::make_shared<gtk::GtkFramework>());
    }
    // The self-test shows nothing, so it also runs where there is no display: on the in-memory
    // desktop with the session's real credential store.
    if (!selftest) {
      return display.error();
    }
    HeadlessOptions options;
    options.credentials = std::make_unique<SecretServiceStore>();
    return std::shared_ptr<Framework>(std::make_shared<HeadlessFramework>(std::move(options)));
  });
}

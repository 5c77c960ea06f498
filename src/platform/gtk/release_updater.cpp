/*
 * Builds the GTK updater from the application context. It requires at least one manifest endpoint
 * in the updater section and a running version that parses as a semantic version. It then gathers
 * updater settings, using the manifest address from the environment, and wraps the signed
 * self-updater that those settings create.
 */
#include "platform/gtk/release_updater.hpp"

#include <cstdlib>

#include "api/endpoints.hpp"
#include "base/semver.hpp"
#include "config/app_context.hpp"
#include "platform/updater/updater_settings.hpp"

namespace velmora::gtk {

Result<std::unique_ptr<Updater>> ReleaseUpdater::from_context(const AppContext& context) {
  const auto& section = context.config.updater;
  if (section.endpoints.empty()) {
    return fail("the updater has no manifest endpoint");
  }
  const auto running = parse_semver(context.config.version);
  if (!running) {
    return fail("the running version " + context.config.version + " is not a semantic version");
  }
  // Reads one variable from the process environment, giving no value when the variable is unset.
  const auto environment = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  // A test may point the manifest at a loopback server; any other override is ignored.
  const std::string manifest_url = endpoints_from(environment).update_manifest_url;
  // Only the first configured endpoint is used. A failure from the settings or from creating the
  // self-updater is returned as this result's error, with no updater built.
  auto settings = updater_settings_for(section.endpoints.front(), section.pubkey, *running,
                                       manifest_url, environment);
  if (!settings) {
    return settings.error();
  }
  auto updater = SelfUpdater::create(std::move(*settings));
  if (!updater) {
    return updater.error();
  }
  return std::unique_ptr<Updater>(std::make_unique<ReleaseUpdater>(std::move(*updater)));
}

}  // namespace velmora::gtk

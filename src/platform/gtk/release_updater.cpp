#include "platform/gtk/release_updater.hpp"

#include <cstdlib>

#include "config/app_context.hpp"
#include "platform/updater/semver.hpp"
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
  const auto environment = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const std::string manifest_url =
      environment("VELMORA_UPDATE_MANIFEST_URL").value_or(section.endpoints.front());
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

Result<std::optional<UpdateRelease>> ReleaseUpdater::check() {
  auto found = updater_.check();
  if (!found) {
    return found.error();
  }
  std::lock_guard hold(mutex_);
  found_ = *found;
  if (!found_) {
    return std::optional<UpdateRelease>();
  }
  return std::optional<UpdateRelease>(UpdateRelease{found_->version});
}

Status ReleaseUpdater::download_and_install(const UpdateRelease& release) {
  std::optional<AvailableUpdate> update;
  {
    std::lock_guard hold(mutex_);
    if (found_ && found_->version == release.version) {
      update = found_;
    }
  }
  if (!update) {
    return fail("no check has found release " + release.version);
  }
  return updater_.download_and_install(*update, {}, {});
}

}  // namespace velmora::gtk

/*
 * Builds the self-updater from the bundle's configuration and exposes it through the Updater
 * interface. from_bundle computes the settings once and stores the result, failure included;
 * make_updater and restart both return that stored failure, so a bad configuration surfaces at
 * each call. Each make_updater builds a new SelfUpdater from a copy of the settings, and restart
 * starts the same executable path that the install replaced.
 */
#include "updater/self_updater_service.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

#include "updater/restart.hpp"
#include "updater/updater_settings.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The seam's updater over the self-updater. The update it is handed back is the very record its
// check gave, so the download address and signature are the ones that check read.
class SelfUpdaterAdapter final : public Updater {
 public:
  explicit SelfUpdaterAdapter(SelfUpdater updater) : updater_(std::move(updater)) {}

  Task<Result<std::optional<AvailableUpdate>>> check() override {
    co_return co_await updater_.check();
  }

  Task<Status> download_and_install(AvailableUpdate update) override {
    // No progress is reported to anyone.
    co_return co_await updater_.download_and_install(std::move(update), {}, {});
  }

 private:
  SelfUpdater updater_;
};

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable gives none rather than an empty string.
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

Result<UpdaterSettings> settings_from(const Bundle& bundle, const std::string& manifest_url,
                                      fs::path program_file) {
  const UpdaterConfig& configured = bundle.config.updater;
  // Only the first endpoint is used; an empty list fails here, before updater_settings_for is
  // called.
  if (configured.endpoints.empty()) {
    return fail("Updater does not have any endpoints set.");
  }
  auto settings =
      updater_settings_for(configured.endpoints.front(), configured.pubkey,
                           bundle.package_info.version, manifest_url, environment_variable);
  // The override applies only when the settings were built; an empty path keeps the executable
  // that updater_settings_for chose.
  if (settings && !program_file.empty()) {
    settings->executable = std::move(program_file);
  }
  return settings;
}

}  // namespace

SelfUpdaterService SelfUpdaterService::from_bundle(const Bundle& bundle,
                                                   const std::string& manifest_url,
                                                   fs::path program_file) {
  return SelfUpdaterService(settings_from(bundle, manifest_url, std::move(program_file)));
}

Result<std::unique_ptr<Updater>> SelfUpdaterService::make_updater() const {
  if (!settings_) {
    return settings_.error();
  }
  // The stored settings are copied into create, so the service can make further updaters later.
  auto updater = SelfUpdater::create(*settings_);
  if (!updater) {
    return updater.error();
  }
  return std::unique_ptr<Updater>(std::make_unique<SelfUpdaterAdapter>(std::move(updater).value()));
}

Status SelfUpdaterService::restart(const std::vector<std::string>& arguments) const {
  if (!settings_) {
    return settings_.error();
  }
  return restart_process(settings_->executable, arguments);
}

}  // namespace velmora

#pragma once

#include <memory>
#include <optional>

#include "platform/services.hpp"
#include "platform/updater/self_updater.hpp"

namespace velmora {
struct AppContext;
}

namespace velmora::gtk {

// The framework's updater over the signed self-updater.
class ReleaseUpdater final : public Updater {
 public:
  explicit ReleaseUpdater(SelfUpdater updater) : updater_(std::move(updater)) {}

  // From the configuration's updater section and running version. VELMORA_UPDATE_MANIFEST_URL
  // may replace the manifest address with a loopback one, for tests only.
  static Result<std::unique_ptr<Updater>> from_context(const AppContext& context);

  Result<std::optional<AvailableUpdate>> check() override { return updater_.check(); }
  Status download_and_install(const AvailableUpdate& update) override {
    return updater_.download_and_install(update, {}, {});
  }

 private:
  SelfUpdater updater_;
};

}  // namespace velmora::gtk

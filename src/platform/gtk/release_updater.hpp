#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/services.hpp"
#include "platform/updater/self_updater.hpp"

namespace velmora {
struct AppContext;
}

namespace velmora::gtk {

// The framework's updater over the signed self-updater: a check remembers the release it found,
// and an install takes exactly that release, so what is installed is what the manifest announced
// and the signature covers.
class ReleaseUpdater final : public Updater {
 public:
  explicit ReleaseUpdater(SelfUpdater updater) : updater_(std::move(updater)) {}

  // From the configuration's updater section and running version. VELMORA_UPDATE_MANIFEST_URL
  // may replace the manifest address with a loopback one, for tests only.
  static Result<std::unique_ptr<Updater>> from_context(const AppContext& context);

  Result<std::optional<UpdateRelease>> check() override;
  Status download_and_install(const UpdateRelease& release) override;

 private:
  SelfUpdater updater_;
  std::mutex mutex_;
  std::optional<AvailableUpdate> found_;
};

}  // namespace velmora::gtk

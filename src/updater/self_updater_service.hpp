#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "bundle/bundle.hpp"
#include "platform/services.hpp"
#include "updater/self_updater.hpp"

namespace velmora {

// The self-updater as every backend registers it. It is made once, when the framework initialises
// its services, and fixes the updater's settings then: above all the program file, resolved before
// any update can replace it, so that the install and the restart after it both name the file the
// program was started from (afterwards the kernel only knows the old, deleted one).
class SelfUpdaterService {
 public:
  // From the bundle's updater section and the package version; `manifest_url` replaces the
  // bundle's address when it is a loopback one (a test's release server). `program_file`, when
  // not empty, stands for this process's own file: the in-memory desktop's tests point it at a
  // copy.
  static SelfUpdaterService from_bundle(const Bundle& bundle, const std::string& manifest_url,
                                        std::filesystem::path program_file = {});

  // A self-updater with the fixed settings, or the failure text.
  Result<std::unique_ptr<Updater>> make_updater() const;

  // Starts the program file again in place of this process, with `arguments` (the program name
  // first) and the same environment. Returns only when it could not, with the failure text.
  Status restart(const std::vector<std::string>& arguments) const;

 private:
  explicit SelfUpdaterService(Result<UpdaterSettings> settings) : settings_(std::move(settings)) {}

  Result<UpdaterSettings> settings_;
};

}  // namespace velmora

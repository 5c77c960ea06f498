#include "updater/updater_settings.hpp"

#include "updater/release_http.hpp"
#include "updater/restart.hpp"

namespace velmora {

namespace {

bool is_loopback_override(const std::string& url) {
  return UpdateUrlPolicy{.allow_loopback_http = true}.allows(url) && url.starts_with("http://");
}

}  // namespace

Result<UpdaterSettings> updater_settings_for(const std::string& configured_endpoint,
                                             const std::string& configured_pubkey,
                                             const SemVer& running_version,
                                             const std::string& manifest_url,
                                             const UpdaterEnvironment& environment) {
  auto executable = running_executable();
  if (!executable) {
    return executable.error();
  }
  UpdaterSettings settings{
      .manifest_url = configured_endpoint,
      .pubkey = configured_pubkey,
      .running_version = running_version,
      .executable = std::move(*executable),
      .allow_loopback_http = false,
      .limits = {},
  };
  if (is_loopback_override(manifest_url)) {
    settings.manifest_url = manifest_url;
    settings.allow_loopback_http = true;
    if (auto test_key = environment("VELMORA_UPDATE_PUBKEY"); test_key && !test_key->empty()) {
      settings.pubkey = std::move(*test_key);
    }
  }
  return settings;
}

}  // namespace velmora

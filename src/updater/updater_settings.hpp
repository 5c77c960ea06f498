#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "updater/self_updater.hpp"

namespace velmora {

// Looks an environment variable up: its value, or none when it is not set.
using UpdaterEnvironment = std::function<std::optional<std::string>(const std::string& name)>;

// The settings this run's updater is made with, from the updater section of the embedded
// configuration (its https manifest endpoint and its key: the Base64 text of a minisign
// public-key file) and the running version. `manifest_url` is the process's manifest address
// (the configured one, unless a test replaced it with a loopback http address). Only while such a
// loopback address is in force may a test also give its own key in VELMORA_UPDATE_PUBKEY; any
// other address leaves the configured endpoint and key in place, so nothing from the environment
// can make a real installation trust another key. The executable is resolved here, before any
// update can replace it.
Result<UpdaterSettings> updater_settings_for(const std::string& configured_endpoint,
                                             const std::string& configured_pubkey,
                                             const SemVer& running_version,
                                             const std::string& manifest_url,
                                             const UpdaterEnvironment& environment);

}  // namespace velmora

#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "platform/services.hpp"  // AvailableUpdate
#include "updater/minisign.hpp"
#include "updater/release_http.hpp"

namespace velmora {

// How long the updater's requests may take. The manifest is small: a check ends within
// `manifest_time_limit`, as a provider call does. A download of any size goes on while it moves,
// and ends once it stalls.
struct UpdaterLimits {
  std::chrono::milliseconds manifest_time_limit{25'000};
  StallLimit download_stall{.min_bytes_per_second = 1024, .period = std::chrono::seconds(30)};
};

// What the self-updater is made from.
struct UpdaterSettings {
  std::string manifest_url;  // https; plain http only to loopback in a test run (below)
  std::string pubkey;        // the Base64 text of a minisign public-key file
  SemVer running_version;
  std::filesystem::path executable;  // the file an update replaces, resolved before any update
  bool allow_loopback_http = false;  // set only while the manifest address is a loopback override
  UpdaterLimits limits;
};

using PieceHook = std::function<void(std::size_t)>;
using DownloadedHook = std::function<void()>;

// The signed self-updater: reads one release manifest, and downloads, verifies and installs the
// release it announces. Tasks of the application's runtime: its requests hold no thread.
class SelfUpdater {
 public:
  // Fails when the manifest address is not allowed or the public key cannot be read.
  static Result<SelfUpdater> create(UpdaterSettings settings);

  // Asks the manifest address. Gives the release when its version is newer than the running one
  // in semantic-version order, none when it is not, or a failure text.
  Task<Result<std::optional<AvailableUpdate>>> check() const;

  // Downloads the release into memory, verifies its minisign signature against the configured key
  // and the version it was signed for against the announced one, and only then replaces the
  // application file. `on_piece` hears each received piece, `on_downloaded` the end of the
  // download.
  Task<Status> download_and_install(AvailableUpdate update, PieceHook on_piece,
                                    DownloadedHook on_downloaded) const;

  const std::filesystem::path& executable() const { return settings_.executable; }

 private:
  SelfUpdater(UpdaterSettings settings, MinisignPublicKey key)
      : settings_(std::move(settings)), key_(key) {}

  UpdateUrlPolicy url_policy() const { return {settings_.allow_loopback_http}; }

  UpdaterSettings settings_;
  MinisignPublicKey key_;
};

}  // namespace velmora

/*
 * Runs the two update steps over the settings and key that create checked. check fetches and
 * parses the manifest, compares its version with the running one, and returns the chosen
 * download's address and signature. download_and_install fetches that address, verifies the body's
 * signature and the version it names, and only then hands the bytes to replace_executable. create
 * refuses a disallowed address, an empty executable path or an unreadable key up front.
 */
#include "updater/self_updater.hpp"

#include "updater/http_status.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/signed_version.hpp"

namespace velmora {

namespace {

constexpr std::string_view kInvalidRelease = "Could not fetch a valid release JSON from the remote";

bool is_success(long status) {
  // Only 2xx counts as success, so an unfollowed redirect or an error page fails.
  return status >= 200 && status <= 299;
}

}  // namespace

Result<SelfUpdater> SelfUpdater::create(UpdaterSettings settings) {
  if (!UpdateUrlPolicy{settings.allow_loopback_http}.allows(settings.manifest_url)) {
    return fail("The configured updater endpoint must use the `https` protocol.");
  }
  if (settings.executable.empty()) {
    return fail("cannot find the running application");
  }
  auto key = read_minisign_public_key(settings.pubkey);
  if (!key) {
    return key.error();
  }
  return SelfUpdater(std::move(settings), *key);
}

Task<Result<std::optional<AvailableUpdate>>> SelfUpdater::check() const {
  const auto answer = co_await updater_get(
      settings_.manifest_url, "application/json", url_policy(),
      RequestLimits{.time_limit = settings_.limits.manifest_time_limit, .stall = {}});
  // A transport failure and a non-2xx status give the same invalid-release text as a malformed
  // manifest.
  if (!answer || !is_success(answer->status)) {
    co_return fail(std::string(kInvalidRelease));
  }
  auto manifest = parse_release_manifest(answer->body);
  if (!manifest) {
    co_return manifest.error();
  }
  // An equal or older release yields none, not an error. download() is consulted only for a newer
  // one, so a manifest lacking this platform fails only when an update is available.
  if (compare_precedence(manifest->version, settings_.running_version) <= 0) {
    co_return std::optional<AvailableUpdate>();
  }
  auto download = manifest->download();
  if (!download) {
    co_return download.error();
  }
  co_return std::optional<AvailableUpdate>(AvailableUpdate{
      .version = std::move(manifest->version_text),
      .semver = std::move(manifest->version),
      .download_url = std::move(download->url),
      .signature = std::move(download->signature),
  });
}

Task<Status> SelfUpdater::download_and_install(AvailableUpdate update, PieceHook on_piece,
                                               DownloadedHook on_downloaded) const {
  const auto answer = co_await updater_get(
      update.download_url, "application/octet-stream", url_policy(),
      RequestLimits{.time_limit = {}, .stall = settings_.limits.download_stall},
      std::move(on_piece));
  if (!answer) {
    co_return answer.error();
  }
  if (!is_success(answer->status)) {
    co_return fail("`Download request failed with status: " + http_status_text(answer->status) +
                   "`");
  }
  // This fires after a 2xx body has arrived and before verification, so it marks the end of the
  // transfer, not a successful install.
  if (on_downloaded) {
    on_downloaded();
  }
  // Nothing of the download reaches the disk before both checks pass.
  const auto trusted_comment = verify_minisign(key_, update.signature, answer->body);
  if (!trusted_comment) {
    co_return trusted_comment.error();
  }
  // This ties the signed file to the announced version, so a manifest cannot pair one release's
  // signature with another version number.
  if (auto bound = check_signed_version(*trusted_comment, update.semver); !bound) {
    co_return bound;
  }
  co_return replace_executable(settings_.executable, answer->body);
}

}  // namespace velmora

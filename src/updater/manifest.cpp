/*
 * Turns the body of a release manifest into a ReleaseManifest and picks the download this build
 * uses. parse_release_manifest checks the version first, then reads every `platforms` entry
 * through read_download, keeping only the one keyed kUpdaterPlatform, and then the optional
 * top-level `url` and `signature`. download() later prefers the platform entry over the
 * release-wide one. Every structural fault gives the same text through invalid_release.
 */
#include "updater/manifest.hpp"

#include "base/json.hpp"

namespace velmora {

namespace {

constexpr std::string_view kInvalidRelease = "Could not fetch a valid release JSON from the remote";

Failure invalid_release() {
  return fail(std::string(kInvalidRelease));
}

// An object with text `url` and `signature`; none when it is anything else.
std::optional<ReleaseDownload> read_download(const Json& entry) {
  if (!entry.is_object()) {
    return std::nullopt;
  }
  const auto url = entry.find("url");
  const auto signature = entry.find("signature");
  if (url == entry.end() || !url->is_string() || signature == entry.end() ||
      !signature->is_string()) {
    return std::nullopt;
  }
  return ReleaseDownload{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

// When both are present the platform entry wins. A manifest whose `platforms` lacks this build's
// key still parses; it fails only here, when a download is asked for.
Result<ReleaseDownload> ReleaseManifest::download() const {
  if (for_platform) {
    return *for_platform;
  }
  if (release_wide) {
    return *release_wide;
  }
  return fail("the platform `" + std::string(kUpdaterPlatform) +
              "` was not found in the response `platforms` object");
}

Result<ReleaseManifest> parse_release_manifest(std::string_view body) {
  const auto document = parse_json_document(body);
  if (!document || !document->value.is_object()) {
    return invalid_release();
  }
  const Json& root = document->value;
  ReleaseManifest manifest;
  bool has_platforms = false;

  const auto version = root.find("version");
  if (version == root.end() || !version->is_string()) {
    return invalid_release();
  }
  // The leading "v" is removed before parsing, so "v1.0.3" and "1.0.3" both parse and version_text
  // holds "1.0.3".
  std::string_view text = version->get_ref<const std::string&>();
  if (text.starts_with('v')) {
    text.remove_prefix(1);
  }
  auto parsed = parse_semver(text);
  if (!parsed) {
    return invalid_release();
  }
  manifest.version_text = std::string(text);
  manifest.version = std::move(*parsed);

  if (const auto platforms = root.find("platforms"); platforms != root.end()) {
    if (!platforms->is_object()) {
      return invalid_release();
    }
    has_platforms = true;
    // Every entry must be well formed, ours or not: a half-written manifest is not trusted.
    for (const auto& [key, entry] : platforms->items()) {
      auto download = read_download(entry);
      if (!download) {
        return invalid_release();
      }
      if (key == kUpdaterPlatform) {
        manifest.for_platform = std::move(download);
      }
    }
  }
  // Either key alone makes the top level a release-wide download, so a lone `url` without
  // `signature` fails instead of being ignored. A manifest with neither the pair nor `platforms`
  // carries no download and fails.
  const bool has_url = root.contains("url");
  const bool has_signature = root.contains("signature");
  if (has_url || has_signature) {
    manifest.release_wide = read_download(root);
    if (!manifest.release_wide) {
      return invalid_release();
    }
  } else if (!has_platforms) {
    return invalid_release();
  }
  return manifest;
}

}  // namespace velmora

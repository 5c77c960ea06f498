#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/semver.hpp"

namespace velmora {

// The platform key this build looks for under `platforms`.
inline constexpr std::string_view kUpdaterPlatform = "linux-x86_64";

// Where one release file lives and its signature (the Base64 text of a minisign signature file).
struct ReleaseDownload {
  std::string url;
  std::string signature;
};

// A release manifest, as release tooling writes it:
//   {"version": "1.0.3", "notes": "…", "pub_date": "2026-12-20T00:00:00Z",
//    "platforms": {"linux-x86_64": {"signature": "…", "url": "https://…"}}}
// or with `signature` and `url` at the top level, once for the whole release. `version` is a
// semantic version and may carry a leading "v". `notes` and `pub_date` are not used.
struct ReleaseManifest {
  std::string version_text;  // as announced, without the leading "v"
  SemVer version;
  std::optional<ReleaseDownload> release_wide;
  std::optional<ReleaseDownload> for_platform;  // the entry for kUpdaterPlatform, when present

  // The download for this platform: its own entry under `platforms`, else the release-wide one.
  Result<ReleaseDownload> download() const;
};

// Reads a manifest. Anything that is not one as described above fails with "Could not fetch a
// valid release JSON from the remote".
Result<ReleaseManifest> parse_release_manifest(std::string_view body);

}  // namespace velmora

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/semver.hpp"

namespace velmora {

// Binds a release file to the version it was released as, so a manifest cannot pair its announced
// version with the address and signature of another signed release (a replayed old one, say).
//
// The binding lives in the trusted comment, which the global signature covers. Release tooling
// signs with a comment holding a `file:` field, as `minisign -S` writes by default
// ("timestamp:<secs>\tfile:<name>"; fields are separated by tabs or spaces). The field's value,
// without any folder, is the release file's name, and must have the form
//
//   velmora-<version>[_<anything>]     or     velmora_<version>[_<anything>]
//
// with an optional "v" before the version. The version runs to the first "_" or to the end of the
// name; "_" cannot occur in a semantic version, so the split is never ambiguous (a "-" or "." could
// belong to a pre-release). Examples: "velmora-1.0.3", "velmora_1.0.3_linux-x86_64.sh",
// "velmora-v2.0.0-rc.1_linux-x86_64.tar.gz".
//
// The version the signature names, or none when the comment has no such `file:` field.
std::optional<SemVer> signed_release_version(std::string_view trusted_comment);

// Succeeds when the trusted comment names exactly `announced` (build metadata included). A comment
// that names no version fails as well: an unbound release is not installed.
Status check_signed_version(std::string_view trusted_comment, const SemVer& announced);

}  // namespace velmora

#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A semantic version (SemVer 2.0.0): MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, in order
  std::vector<std::string> build;        // kept for display, ignored by precedence

  // The canonical text, e.g. "1.0.3-rc.1+build.5".
  std::string text() const;
};

// Reads a strict SemVer 2.0.0 text: no leading zeros in numbers, no empty identifiers, nothing
// before or after. A leading "v" is not part of the grammar; callers that allow it strip it.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence as SemVer 2.0.0 §11 orders it: numeric fields, then a release above any of its
// pre-releases, then the pre-release identifiers one by one. Build metadata is ignored, so two
// versions that differ only there compare equal.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace velmora

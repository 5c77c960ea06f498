#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora {

// A release version: three numbers, without pre-release or build part.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  auto operator<=>(const SemanticVersion&) const = default;
};

// Reads "MAJOR.MINOR.PATCH": each part digits only, no leading zero but for 0 itself, and no
// "-pre-release" or "+build" suffix.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

std::string to_string(const SemanticVersion& version);

}  // namespace velmora

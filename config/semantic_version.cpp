#include "config/semantic_version.hpp"

#include <charconv>
#include <optional>

namespace velmora {
namespace {

std::optional<std::uint64_t> read_number(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc{} || end != part.data() + part.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto first_dot = text.find('.');
  const auto second_dot =
      first_dot == std::string_view::npos ? first_dot : text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) {
    return fail("version \"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
  }
  const auto major = read_number(text.substr(0, first_dot));
  const auto minor = read_number(text.substr(first_dot + 1, second_dot - first_dot - 1));
  const auto patch = read_number(text.substr(second_dot + 1));
  if (!major || !minor || !patch) {
    return fail("version \"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
  }
  return SemanticVersion{*major, *minor, *patch};
}

std::string to_string(const SemanticVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

}  // namespace velmora

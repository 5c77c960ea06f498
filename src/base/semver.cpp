/*
 * Parses, prints and orders semantic versions. parse_semver first cuts off the build part after
 * the first '+', then the pre-release part after the first '-' of what is left, and then requires
 * exactly three dot-separated numbers. compare_precedence compares the three numbers, then whether
 * a pre-release is present, then the identifiers one by one through compare_identifier.
 * SemVer::text joins the stored pieces again with '.', '-' and '+', without checking them.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace velmora {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only ASCII digits, ASCII letters and '-' are allowed; an empty identifier fails.
bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// A numeric field or numeric pre-release identifier: digits, and no leading zero unless it is 0.
bool is_number(std::string_view s) {
  // "0" passes and "01" fails.
  return is_digits(s) && (s.size() == 1 || s.front() != '0');
}

// Empty parts are kept: "1..2" gives "1", "", "2", and an empty text gives one empty part, so
// callers reject these through their checks.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(at + 1);
  }
}

std::optional<std::uint64_t> read_number(std::string_view s) {
  if (!is_number(s)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports out of range for values above 2^64 - 1.
  if (error != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;  // too large
  }
  return value;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) {
      out += '.';
    }
    out += p;
  }
  return out;
}

// Numeric identifiers have no leading zeros, so the longer one is the larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // "9" against "10": the lengths are 1 and 2, so 9 is less. Equal lengths compare byte by byte,
  // which matches numeric order when there are no leading zeros.
  if (a.size() != b.size()) {
    return a.size() <=> b.size();
  }
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    return compare_numeric(a, b);
  }
  if (a_numeric != b_numeric) {
    // Numeric identifiers have lower precedence than alphanumeric ones.
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // For example, "alpha" < "beta".
  return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

std::string SemVer::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) {
    out += "-" + join(pre_release);
  }
  if (!build.empty()) {
    out += "+" + join(build);
  }
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // Because the '-' is only searched for before the '+', hyphens in build metadata stay there.
  // "1.0.0-rc-1" has the pre-release "rc-1".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) {
        return std::nullopt;
      }
      version.build.emplace_back(id);
    }
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto id : split(text.substr(dash + 1), '.')) {
      // "01" is rejected, but "0a" is allowed because it is not all digits.
      if (!is_identifier(id) || (is_digits(id) && !is_number(id))) {
        return std::nullopt;
      }
      version.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) {
    return std::nullopt;
  }
  const auto major = read_number(core[0]);
  const auto minor = read_number(core[1]);
  const auto patch = read_number(core[2]);
  if (!major || !minor || !patch) {
    return std::nullopt;
  }
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0) {
    return c;
  }
  // 1.0.0 against 1.0.0-rc gives true <=> false, which is greater; two releases compare equal.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A normal version has higher precedence than any of its pre-releases.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) {
      return c;
    }
  }
  // When the shared identifiers are equal, the longer list is greater: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace velmora

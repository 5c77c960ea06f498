/*
 * Reads the release version named in a minisign trusted comment and checks it against the
 * manifest's announced version. The comment is split on spaces and tabs, and the first field
 * starting with "file:" names the signed file. Its base name must be "velmora" followed by "-" or
 * "_", then the version, which may start with "v" and ends at the next "_".
 */
#include "updater/signed_version.hpp"

namespace velmora {

namespace {

constexpr std::string_view kProduct = "velmora";
constexpr std::string_view kFileField = "file:";

std::optional<std::string_view> file_field(std::string_view comment) {
  while (!comment.empty()) {
    // Consecutive separators give empty fields, which simply fail the prefix test and are skipped.
    const auto end = comment.find_first_of(" \t");
    const auto field = comment.substr(0, end);
    if (field.starts_with(kFileField)) {
      return field.substr(kFileField.size());
    }
    if (end == std::string_view::npos) {
      break;
    }
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SemVer> signed_release_version(std::string_view trusted_comment) {
  const auto path = file_field(trusted_comment);
  if (!path) {
    return std::nullopt;
  }
  auto name = path->substr(path->find_last_of('/') + 1);  // npos + 1 == 0
  // The size test keeps name[kProduct.size()] in range, and it refuses a bare "velmora".
  if (!name.starts_with(kProduct) || name.size() <= kProduct.size() ||
      (name[kProduct.size()] != '-' && name[kProduct.size()] != '_')) {
    return std::nullopt;
  }
  name.remove_prefix(kProduct.size() + 1);
  if (name.starts_with('v')) {
    name.remove_prefix(1);
  }
  // For example, "file:dist/velmora-v1.2.3_linux.bin" leaves "v1.2.3_linux.bin", then
  // "1.2.3_linux.bin", and the part before "_" parses as 1.2.3.
  return parse_semver(name.substr(0, name.find('_')));
}

Status check_signed_version(std::string_view trusted_comment, const SemVer& announced) {
  const auto signed_version = signed_release_version(trusted_comment);
  if (!signed_version) {
    return fail("The update signature does not name the version it was signed for");
  }
  // Identity, not precedence: a build that differs only in its metadata is another file.
  if (signed_version->text() != announced.text()) {
    return fail("The update was signed for version " + signed_version->text() +
                " but the update endpoint announced version " + announced.text() +
                ". The endpoint response may have been tampered with to force installing a "
                "different release.");
  }
  return {};
}

}  // namespace velmora

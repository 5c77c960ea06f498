/*
 * Tests how the updater reads the release version from the trusted comment of a signature and
 * checks it against the version the update endpoint announced. `signed_release_version` must find
 * the version only in a `file:` field that names a `velmora` release. It must return nothing when
 * that is missing or unclear. `check_signed_version` builds on it: it accepts a matching version
 * and fails with one message for a mismatch and another when no version is named.
 */
#include "updater/signed_version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(SignedVersionTest, ReadsTheVersionFromTheSignedFileName) {
  struct Case {
    std::string comment;
    std::optional<std::string> version;
  };
  // The `file:` field may follow a tab or a space and may hold a path. The name must be `velmora`
  // then `-` or `_`, with an optional `v`. A `_` ends the version, and a bare `velmora1.0.3` or a
  // two-part `1.0` yields nothing.
  const std::vector<Case> cases = {
      {"timestamp:1797100658\tfile:velmora-1.0.3", "1.0.3"},
      {"timestamp:1797100658 file:velmora-1.0.3", "1.0.3"},
      {"file:velmora-v1.0.3", "1.0.3"},
      {"file:velmora_1.0.3_linux-x86_64.sh", "1.0.3"},
      {"file:velmora-1.0.3-rc.1_linux-x86_64.tar.gz", "1.0.3-rc.1"},
      {"file:velmora-1.0.3+build.7", "1.0.3+build.7"},
      {"timestamp:1 file:/home/ci/out/velmora-2.0.0", "2.0.0"},
      {"timestamp:1\tfile:velmora-1.0.3\thashed", "1.0.3"},
      // Nothing names a version:
      {"timestamp:1797100658", std::nullopt},
      {"timestamp:1 file:release.bin", std::nullopt},
      {"file:velmora", std::nullopt},
      {"file:velmora-", std::nullopt},
      {"file:velmora1.0.3", std::nullopt},
      {"file:other-1.0.3", std::nullopt},
      {"file:velmora-1.0.3.sh", std::nullopt},  // "." could belong to a pre-release: ambiguous
      {"file:velmora-1.0", std::nullopt},
      {"version:1.0.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto version = signed_release_version(c.comment);
    // Mapping a found version to its text lets a missing and a present result be compared in one
    // expectation. The streamed comment names the failing row.
    EXPECT_EQ(version ? std::optional(version->text()) : std::nullopt, c.version) << c.comment;
  }
}

TEST(SignedVersionTest, AcceptsTheAnnouncedVersion) {
  // The dereference relies on `parse_semver` accepting the literal.
  EXPECT_TRUE(check_signed_version("timestamp:1\tfile:velmora-1.0.3", *parse_semver("1.0.3")));
}

TEST(SignedVersionTest, RejectsAnotherVersionWithBothNamed) {
  const auto result =
      check_signed_version("timestamp:1\tfile:velmora-1.0.1_linux-x86_64", *parse_semver("1.0.3"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "The update was signed for version 1.0.1 but the update endpoint announced version "
            "1.0.3. The endpoint response may have been tampered with to force installing a "
            "different release.");
}

TEST(SignedVersionTest, TellsAPreReleaseAndBuildApart) {
  EXPECT_FALSE(check_signed_version("file:velmora-1.0.3-rc.1", *parse_semver("1.0.3")));
  // Semantic-version precedence ignores build metadata, yet these versions must still count as
  // different.
  EXPECT_FALSE(check_signed_version("file:velmora-1.0.3+b2", *parse_semver("1.0.3+b1")));
}

TEST(SignedVersionTest, RejectsACommentThatNamesNoVersion) {
  const auto result = check_signed_version("timestamp:1\tfile:release.bin", *parse_semver("1.0.3"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "The update signature does not name the version it was signed for");
}

}  // namespace
}  // namespace velmora

/*
 * Tests parse_release_manifest and the download() choice made on its result. When a manifest has a
 * linux-x86_64 entry under `platforms`, download() gives that entry; when it does not, download()
 * uses the release-wide signature and url; and when neither is there, download() fails with an
 * error that names the platform. Every malformed body gives the same kInvalid text, whatever is
 * wrong with it.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// The one text that every body rejected below gives; the self-updater tests expect the same text
// from a check that fails.
constexpr std::string_view kInvalid = "Could not fetch a valid release JSON from the remote";

TEST(ManifestTest, ReadsThePlatformEntry) {
  const auto manifest = parse_release_manifest(R"({
    "version": "v1.0.3", "notes": "Sửa lỗi", "pub_date": "2026-12-20T00:00:00Z",
    "platforms": {
      "darwin-aarch64": {"signature": "mac-sig", "url": "https://example.invalid/mac"},
      "linux-x86_64": {"signature": "linux-sig", "url": "https://example.invalid/linux"}
    }})");
  ASSERT_TRUE(manifest) << manifest.error().text;
  // A leading "v" is dropped, so "v1.0.3" becomes 1.0.3 in both the stored text and the parsed
  // version.
  EXPECT_EQ(manifest->version_text, "1.0.3");
  EXPECT_EQ(manifest->version.text(), "1.0.3");
  const auto download = manifest->download();
  ASSERT_TRUE(download);
  // Of the two entries, the linux-x86_64 one is picked, the same platform the error text in
  // NamesTheMissingPlatform names.
  EXPECT_EQ(download->url, "https://example.invalid/linux");
  EXPECT_EQ(download->signature, "linux-sig");
}

TEST(ManifestTest, ReadsTheReleaseWideEntry) {
  const auto manifest = parse_release_manifest(
      R"({"version": "2.0.0-rc.1", "signature": "sig", "url": "https://example.invalid/r"})");
  ASSERT_TRUE(manifest) << manifest.error().text;
  EXPECT_EQ(manifest->version_text, "2.0.0-rc.1");
  EXPECT_EQ(manifest->download()->url, "https://example.invalid/r");
}

TEST(ManifestTest, FallsBackToTheReleaseWideEntryWhenThePlatformIsMissing) {
  const auto manifest = parse_release_manifest(R"({"version": "1.0.3",
    "platforms": {"darwin-aarch64": {"signature": "m", "url": "https://example.invalid/m"}},
    "signature": "all", "url": "https://example.invalid/all"})");
  ASSERT_TRUE(manifest);
  // The platforms object holds only darwin-aarch64, so download() falls back to the top-level
  // signature "all".
  EXPECT_EQ(manifest->download()->signature, "all");
}

TEST(ManifestTest, NamesTheMissingPlatform) {
  const auto manifest = parse_release_manifest(R"({"version": "1.0.3",
    "platforms": {"darwin-aarch64": {"signature": "m", "url": "https://example.invalid/m"}}})");
  ASSERT_TRUE(manifest);
  const auto download = manifest->download();
  // Parsing succeeds; only download() fails, because there is no linux-x86_64 entry and no
  // release-wide signature or url.
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().text,
            "the platform `linux-x86_64` was not found in the response `platforms` object");
}

TEST(ManifestTest, RejectsWhatIsNotAReleaseManifest) {
  // Each body breaks one rule: not JSON, not an object, no version, a version that is a number,
  // lacks a part or has two v's, a signature missing or null, platforms not an object, an entry
  // without a signature or one that is not an object, and text after the object.
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "[]",
      R"({"platforms": {"linux-x86_64": {"signature": "s", "url": "u"}}})",
      R"({"version": 103, "signature": "s", "url": "u"})",
      R"({"version": "1.0", "signature": "s", "url": "u"})",
      R"({"version": "vv1.0.3", "signature": "s", "url": "u"})",
      R"({"version": "1.0.3"})",
      R"({"version": "1.0.3", "url": "u"})",
      R"({"version": "1.0.3", "signature": null, "url": "u"})",
      R"({"version": "1.0.3", "platforms": []})",
      R"({"version": "1.0.3", "platforms": {"linux-x86_64": {"url": "u"}}})",
      R"({"version": "1.0.3", "platforms": {"linux-x86_64": {"signature": "s", "url": "u"},
          "darwin-aarch64": "broken"}})",
      R"({"version": "1.0.3", "signature": "s", "url": "u"} trailing)",
  };
  for (const auto& body : bodies) {
    const auto manifest = parse_release_manifest(body);
    ASSERT_FALSE(manifest) << body;
    EXPECT_EQ(manifest.error().text, kInvalid) << body;
  }
}

}  // namespace
}  // namespace velmora

// The version the pages are given is the package version, the one the update check compares
// releases with: a manifest announcing it offers nothing, one a patch above offers an update.
#include <gtest/gtest.h>

#include <string>

#include "base/semver.hpp"
#include "gtk_harness_support.hpp"
#include "support/loopback_server.hpp"

namespace velmora::testing {
namespace {

class PackageVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness_.wait_until_running());
    ASSERT_TRUE(harness_.wait_for_page("popup"));
  }

  Json run(const std::string& body) {
    auto result = harness_.script("popup", body);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text);
    return result.ok() ? *result : Json();
  }

  void announce(const std::string& version) {
    server_.answer(
        "/latest.json", 200,
        R"({"version": ")" + version + R"(", "url": "https://x.invalid/r", "signature": "s"})");
  }

  // Runs the settings sheet's update check from the page; the version it then offers, if any.
  Json offered_after_check() {
    return run(
        "if (await window.__VELMORA__.invoke('check_update', {}) !== null) return 'not null';"
        "return (await window.__VELMORA__.invoke('get_state', {})).update_version;");
  }

  LoopbackServer server_;  // answers 404 until a test announces a release
  GtkAppHarness harness_{server_.url("/latest.json")};
};

TEST_F(PackageVersionTest, PagesNameTheVersionTheUpdateCheckComparesWith) {
  const Json shown = run("return window.__VELMORA__.version;");
  ASSERT_TRUE(shown.is_string()) << shown.dump();
  const std::string version = shown.get<std::string>();
  EXPECT_EQ(version, harness_.context().package_info.version.text());
  EXPECT_EQ(version, VELMORA_PROJECT_VERSION);  // as CMakeLists.txt declares it
  // A page cannot change what it was given.
  EXPECT_EQ(run("window.__VELMORA__.version = '0.0.1'; return window.__VELMORA__.version;"),
            version);

  announce(version);
  EXPECT_EQ(offered_after_check(), Json(nullptr));

  auto next = parse_semver(version);
  ASSERT_TRUE(next.has_value());
  next->patch += 1;
  announce(next->text());
  EXPECT_EQ(offered_after_check(), next->text());
}

}  // namespace
}  // namespace velmora::testing

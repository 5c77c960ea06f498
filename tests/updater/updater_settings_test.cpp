/*
 * Tests `updater_settings_for`, which builds the updater's settings from the configured endpoint
 * and key, the running version, a requested manifest URL and an environment lookup.
 * `environment_with` fakes that lookup from a map, and `settings_for` fixes the endpoint, key and
 * version and unwraps the result. The requested URL, plain HTTP and the `VELMORA_UPDATE_PUBKEY`
 * key take effect only for an `http` URL whose host is a loopback address. Any other URL falls
 * back to the configured endpoint and key.
 */
#include "updater/updater_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace velmora {
namespace {

constexpr const char* kEndpoint = "https://releases.velmora.app/latest.json";

UpdaterEnvironment environment_with(std::map<std::string, std::string> values) {
  // The map is moved into the lambda, so the lookup owns its values after the argument is gone.
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : std::optional(found->second);
  };
}

UpdaterSettings settings_for(const std::string& manifest_url, const UpdaterEnvironment& env) {
  auto settings =
      updater_settings_for(kEndpoint, "configured-key", *parse_semver("1.0.2"), manifest_url, env);
  // gtest's `ASSERT_*` cannot be used in a function returning a value, so this records the error
  // text instead.
  EXPECT_TRUE(settings) << settings.error().text;
  return std::move(settings).value();
}

TEST(UpdaterSettingsTest, UsesTheConfigurationAndTheRunningFile) {
  const auto settings = settings_for(kEndpoint, environment_with({}));
  EXPECT_EQ(settings.manifest_url, kEndpoint);
  EXPECT_EQ(settings.pubkey, "configured-key");
  EXPECT_EQ(settings.running_version.text(), "1.0.2");
  EXPECT_FALSE(settings.allow_loopback_http);
  // The executable is the test binary itself, resolved through symlinks.
  EXPECT_EQ(settings.executable, std::filesystem::canonical("/proc/self/exe"));
}

TEST(UpdaterSettingsTest, TakesTheTestKeyOnlyUnderALoopbackManifest) {
  const auto env = environment_with({{"VELMORA_UPDATE_PUBKEY", "test-key"}});
  for (const auto* url : {"http://127.0.0.1:4567/latest.json", "http://localhost:80/m.json",
                          "http://[::1]:8080/latest.json"}) {
    const auto settings = settings_for(url, env);
    EXPECT_EQ(settings.manifest_url, url);
    EXPECT_EQ(settings.pubkey, "test-key") << url;
    EXPECT_TRUE(settings.allow_loopback_http) << url;
  }
  for (const auto* url :
       {"https://releases.velmora.app/latest.json", "https://evil.example/latest.json",
        "http://evil.example/latest.json", "http://127.0.0.1.evil.example/latest.json"}) {
    const auto settings = settings_for(url, env);
    EXPECT_EQ(settings.manifest_url, kEndpoint) << url;
    EXPECT_EQ(settings.pubkey, "configured-key") << url;
    EXPECT_FALSE(settings.allow_loopback_http) << url;
  }
}

TEST(UpdaterSettingsTest, KeepsTheConfiguredKeyWhenTheTestGivesNone) {
  // A loopback manifest without an environment key keeps the configured one.
  const auto settings = settings_for("http://127.0.0.1:4567/latest.json", environment_with({}));
  EXPECT_EQ(settings.pubkey, "configured-key");
}

}  // namespace
}  // namespace velmora

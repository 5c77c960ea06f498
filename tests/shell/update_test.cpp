// Update checks and installs on the in-memory desktop with the real self-updater, against a
// loopback server that serves the release manifest and the release file.

#include "shell/update.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/app_harness.hpp"
#include "support/env_guard.hpp"
#include "support/loopback_server.hpp"
#include "support/release_signing.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;
using testing::EnvGuard;
using testing::eventually;
using testing::LoopbackServer;
using testing::read_text;
using testing::sign_release;
using testing::TempDir;
using testing::TestKey;
using testing::write_text;

constexpr std::string_view kProgram = "#!/bin/sh\necho 1.0.2\n";  // the installed program

std::string release_bytes(std::string_view version) {
  return "#!/bin/sh\necho " + std::string(version) + "\n";
}

// The trusted comment `minisign -S` writes for the release file of `version`.
std::string signed_comment(std::string_view version) {
  return "timestamp:1797100658\tfile:velmora-" + std::string(version) + "_linux-x86_64";
}

HeadlessOptions desktop_with_program(const fs::path& program) {
  HeadlessOptions options;
  options.program_file = program;
  return options;
}

class UpdateTest : public ::testing::Test {
 protected:
  // Announces `version` with a download of /release signed by `signer` (the configured key when
  // none), and serves the release file with `release_status`.
  void serve(std::string_view version, const TestKey* signer = nullptr, int release_status = 200) {
    const std::string signature = sign_release(signer != nullptr ? *signer : key_,
                                               release_bytes(version), signed_comment(version));
    server_.answer("/latest.json", 200,
                   R"({"version": ")" + std::string(version) +
                       R"(", "notes": "", "pub_date": "2026-12-20T00:00:00Z", "url": ")" +
                       server_.url("/release") + R"(", "signature": ")" + signature + R"("})");
    server_.answer("/release", release_status, release_bytes(version), "application/octet-stream");
  }

  void start() {
    write_text(program_, kProgram);
    fs::permissions(program_, fs::perms(0755));
    harness_.start();
  }

  std::size_t published() const { return harness_.popup_states().size(); }

  // The version the snapshot offers the banner, as a page asks for it.
  Json banner_version() {
    const auto state = harness_.invoke("get_state");
    EXPECT_TRUE(state.ok());
    return state.ok() ? state->at("update_version") : Json("<no state>");
  }

  void expect_nothing_installed() {
    EXPECT_EQ(read_text(program_), kProgram);
    EXPECT_EQ(testing::names_in(folder_.path()), std::vector<std::string>{"velmora"});
    EXPECT_FALSE(harness_.desktop().restart_requested());
  }

  TestKey key_ = TestKey::generate();
  LoopbackServer server_;
  TempDir folder_;
  fs::path program_ = folder_.path() / "velmora";
  EnvGuard manifest_url_{"VELMORA_UPDATE_MANIFEST_URL", server_.url("/latest.json")};
  EnvGuard pubkey_{"VELMORA_UPDATE_PUBKEY", key_.pubkey()};
  AppHarness harness_{desktop_with_program(program_)};
};

// What a manifest server can answer when there is nothing to install.
struct Nothing {
  std::string name;
  int status;
  std::string manifest;
};

const std::vector<Nothing> kNothingNewer = {
    {"the running version", 200,
     R"({"version": "1.0.2", "url": "https://x.invalid/r", "signature": "s"})"},
    {"an older version", 200,
     R"({"version": "v0.9.0", "url": "https://x.invalid/r", "signature": "s"})"},
    {"a server failure", 500, R"({"version": "9.9.9"})"},
    {"no manifest at all", 200, "<html>maintenance</html>"},
    {"a newer release for other platforms only", 200,
     R"({"version": "1.0.3", "platforms": {"darwin-aarch64": {"url": "https://x.invalid/r",
        "signature": "s"}}})"},
};

TEST_F(UpdateTest, FoundReleasesAreStoredAndPublished) {
  serve("1.0.3");
  start();
  // The start-up check found it.
  ASSERT_EQ(published(), 1u);
  EXPECT_EQ(harness_.popup_states()[0].at("update_version"), "1.0.3");
  EXPECT_EQ(banner_version(), "1.0.3");

  serve("1.0.4");
  EXPECT_EQ(to_compact(harness_.invoke("check_update").value()), "null");
  // The state went out before the answer.
  ASSERT_EQ(published(), 2u);
  EXPECT_EQ(harness_.popup_states()[1].at("update_version"), "1.0.4");
  EXPECT_EQ(banner_version(), "1.0.4");
  expect_nothing_installed();
}

TEST_F(UpdateTest, ChecksThatFindNothingChangeNothing) {
  server_.answer("/latest.json", 500, "");
  start();
  for (const auto& c : kNothingNewer) {
    server_.answer("/latest.json", c.status, c.manifest);
    EXPECT_EQ(to_compact(harness_.invoke("check_update").value()), "null") << c.name;
    EXPECT_EQ(banner_version(), nullptr) << c.name;
  }
  EXPECT_EQ(published(), 0u);

  // Once a release is known, a later check that finds nothing keeps it on the banner.
  serve("1.0.3");
  ASSERT_TRUE(harness_.invoke("check_update").ok());
  ASSERT_EQ(published(), 1u);
  for (const auto& c : kNothingNewer) {
    server_.answer("/latest.json", c.status, c.manifest);
    EXPECT_EQ(to_compact(harness_.invoke("check_update").value()), "null") << c.name;
    EXPECT_EQ(banner_version(), "1.0.3") << c.name;
  }
  EXPECT_EQ(published(), 1u);
  expect_nothing_installed();
}

TEST_F(UpdateTest, AnInstallThatCannotHappenIsRejectedWithItsReason) {
  serve("1.0.3");
  start();
  ASSERT_EQ(banner_version(), "1.0.3");
  const TestKey other = TestKey::generate();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string text;
  };
  const std::vector<Case> cases = {
      // The banner's version does not matter: only a fresh check does.
      {"nothing newer any more",
       [&] { server_.answer("/latest.json", 200, kNothingNewer[0].manifest); },
       "Không có bản cập nhật mới."},
      {"the check fails", [&] { server_.answer("/latest.json", 502, ""); },
       "Could not fetch a valid release JSON from the remote"},
      {"the download is not found", [&] { serve("1.0.3", nullptr, 404); },
       "`Download request failed with status: 404 Not Found`"},
      {"signed with another key", [&] { serve("1.0.3", &other); },
       "The signature was created with a different key than the one provided"},
  };
  for (const auto& c : cases) {
    c.arrange();
    const auto answer = harness_.invoke("install_update");
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().text, c.text) << c.name;
    expect_nothing_installed();
    EXPECT_EQ(banner_version(), "1.0.3") << c.name;
  }
  EXPECT_EQ(published(), 1u);
}

TEST_F(UpdateTest, AnUpdaterThatCannotBeMadeIsSilentOnCheckAndRejectsInstalls) {
  EnvGuard unreadable_key("VELMORA_UPDATE_PUBKEY", "bm90IGEga2V5");  // "not a key"
  serve("1.0.3");
  start();
  EXPECT_EQ(to_compact(harness_.invoke("check_update").value()), "null");
  EXPECT_EQ(published(), 0u);
  EXPECT_TRUE(server_.requests().empty());

  const auto answer = harness_.invoke("install_update");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text, "Invalid encoding in minisign data");
  expect_nothing_installed();
}

TEST_F(UpdateTest, ASuccessfulInstallReplacesTheProgramAndRestartsWithoutAnswering) {
  serve("1.0.3");
  start();
  // A newer release than the banner's appeared since: that is the one installed.
  serve("1.0.4");
  auto answer = harness_.desktop().invoke("popup", "install_update");
  ASSERT_TRUE(eventually([&] { return harness_.desktop().restart_requested(); }));
  harness_.desktop().wait_until_ended();
  harness_.settle();

  EXPECT_EQ(read_text(program_), release_bytes("1.0.4"));
  EXPECT_EQ(testing::permission_bits(program_), 0755u);
  EXPECT_EQ(published(), 1u);
  // Every task has ended and the call was dropped without an answer.
  EXPECT_THROW(answer.get(), std::future_error);
}

}  // namespace
}  // namespace velmora

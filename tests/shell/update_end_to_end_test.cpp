// The whole install path in a program of its own: a copy of the update probe (the application on
// the in-memory desktop) is started from a temporary folder, installs the signed release that a
// loopback server announces over its own file, and restarts as that release.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/loopback_server.hpp"
#include "support/release_signing.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::LoopbackServer;
using testing::names_in;
using testing::read_text;
using testing::run_program;
using testing::sign_release;
using testing::TempDir;
using testing::TestHome;
using testing::TestKey;

// Leaves a note beside itself with the name it was started under and its arguments.
constexpr std::string_view kRelease =
    "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/restarted\"\n";

TEST(UpdateEndToEnd, TheCopiedProgramInstallsTheSignedReleaseAndRestartsAsIt) {
  TestHome home;
  TempDir folder;
  TempDir logs;
  const fs::path program = folder.path() / "velmora";
  fs::copy_file(VELMORA_UPDATE_PROBE, program);
  fs::permissions(program, fs::perms(0755));

  const TestKey key = TestKey::generate();
  LoopbackServer server;
  const std::string signature =
      sign_release(key, kRelease, "timestamp:1797100658\tfile:velmora-1.0.3_linux-x86_64");
  server.answer("/latest.json", 200,
                R"({"version": "1.0.3", "notes": "", "pub_date": "2026-12-20T00:00:00Z",)"
                R"( "platforms": {"linux-x86_64": {"url": ")" +
                    server.url("/velmora-1.0.3") + R"(", "signature": ")" + signature + R"("}}})");
  server.answer("/velmora-1.0.3", 200, std::string(kRelease), "application/octet-stream");
  EnvGuard manifest("VELMORA_UPDATE_MANIFEST_URL", server.url("/latest.json"));
  EnvGuard pubkey("VELMORA_UPDATE_PUBKEY", key.pubkey());

  const auto finished =
      run_program({program.string(), "--from", "two words"}, std::nullopt, logs.path());

  ASSERT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(read_text(program), kRelease);
  // The release ran from the program's own path, with the program's arguments.
  EXPECT_EQ(read_text(folder.path() / "restarted"), program.string() + "\n--from\ntwo words\n");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"restarted", "velmora"}));
}

}  // namespace
}  // namespace velmora

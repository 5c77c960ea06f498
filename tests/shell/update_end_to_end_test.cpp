// The whole install path in a program of its own: a copy of the update probe (the application on
// the in-memory desktop) is started from a temporary folder, installs the signed release that a
// loopback server announces over its own file, and restarts as that release.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/loopback_server.hpp"
#include "support/release_signing.hpp"
#include "support/temp_dir.hpp"
#include "support/test_home.hpp"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::LoopbackServer;
using testing::names_in;
using testing::read_text;
using testing::sign_release;
using testing::TempDir;
using testing::TestHome;
using testing::TestKey;

// Leaves a note beside itself with the name it was started under and its arguments.
constexpr std::string_view kRelease =
    "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/restarted\"\n";

// Runs `program` with `args` (its name first) and this process's environment, its standard
// error going to `errors`; gives its exit status, or -1 when it did not exit normally.
int run_program(const fs::path& program, const std::vector<std::string>& args,
                const fs::path& errors) {
  std::vector<char*> argv;
  for (const auto& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return -1;
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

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

  const fs::path errors = logs.path() / "stderr";
  const int status = run_program(program, {program.string(), "--from", "two words"}, errors);

  ASSERT_EQ(status, 0) << read_text(errors);
  EXPECT_EQ(read_text(program), kRelease);
  // The release ran from the program's own path, with the program's arguments.
  EXPECT_EQ(read_text(folder.path() / "restarted"), program.string() + "\n--from\ntwo words\n");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"restarted", "velmora"}));
}

}  // namespace
}  // namespace velmora

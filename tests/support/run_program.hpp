#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace velmora::testing {

struct FinishedProgram {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs the program at args[0] with `args` and waits for it. Its environment is exactly `env`
// ("NAME=value" entries), or this process's own without one; its standard input is empty and its
// output streams go to the files "stdout" and "stderr" in `scratch`.
inline FinishedProgram run_program(const std::vector<std::string>& args,
                                   const std::optional<std::vector<std::string>>& env,
                                   const std::filesystem::path& scratch) {
  const auto out_path = scratch / "stdout";
  const auto err_path = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> argv;
  for (const auto& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const auto& entry : *env) {
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  const int started =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  FinishedProgram finished;
  if (started != 0) {
    ADD_FAILURE() << "cannot start " << args[0];
    return finished;
  }
  int wait_status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(pid, &wait_status, 0)) < 0 && errno == EINTR) {
  }
  finished.status = waited == pid && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  finished.out = read_text(out_path);
  finished.err = read_text(err_path);
  return finished;
}

}  // namespace velmora::testing

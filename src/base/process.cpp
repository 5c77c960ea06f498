/*
 * Starts programs with posix_spawnp, which searches PATH, in two ways. run_and_capture reads the
 * child's standard output through a pipe until it closes, discards its standard error, reaps it
 * and returns the text only on a zero exit status. start_detached leaves the child running and
 * reaps it on a detached thread, so it does not linger as a zombie. Standard input comes from
 * /dev/null in both.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/unique_fd.hpp"

extern char** environ;

namespace velmora {

namespace {

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  // The vector starts with the program name and ends with a null pointer, as exec expects. Its
  // pointers stay valid only while `program` and `args` live.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

int wait_for(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; any other error returns -1, which run_and_capture
  // treats as failure.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

}  // namespace

std::optional<std::string> run_and_capture(const std::string& program,
                                           const std::vector<std::string>& args) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child, except the copy dup2 makes onto its standard
  // output, which has that flag cleared.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const int rc =
      ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  // The child holds its own copy: ours must go for the read below to see the end.
  write_end.reset();
  if (rc != 0) {
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  read_end.reset();
  const int status = wait_for(pid);
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out;
}

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const int rc =
      ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (rc != 0) {
    return fail(std::string("cannot start ") + program + ": " + std::strerror(rc));
  }
  std::thread([pid] { wait_for(pid); }).detach();
  return {};
}

}  // namespace velmora

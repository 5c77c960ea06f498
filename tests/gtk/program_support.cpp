/*
 * Starts the program under test as a child process, with an environment merged from this process's
 * own and its stdout and stderr sent to temporary files, and later stops it, reaps it and reads
 * that output. Alongside are helpers for the tests: the program's data directory, loopback
 * endpoint overrides, a /proc scan for live children and a filter for alarming stderr lines. A
 * Program owns its pid and its two output files. Its destructor stops the child before removing
 * the files. wait caches the exit status, so calls after the child is reaped return at once.
 */
#include "program_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "base/files.hpp"
#include "bundle/identity.hpp"

extern char** environ;

namespace velmora::testing {

namespace {

// The pid plus a per-process counter gives each output file a distinct name, both within one test
// process and across processes running at the same time.
std::filesystem::path output_path(const std::string& kind) {
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         ("velmora-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "." + kind);
}

}  // namespace

Program::Program(std::vector<std::string> args,
                 std::map<std::string, std::optional<std::string>> environment)
    : Program(Executable{VELMORA_PROGRAM}, std::move(args), std::move(environment)) {}

Program::Program(Executable executable, std::vector<std::string> args,
                 std::map<std::string, std::optional<std::string>> environment)
    : out_path_(output_path("out")), err_path_(output_path("err")) {
  // The child's environment starts as a copy of this process's own; an entry without '=' is kept
  // with an empty value.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    env[text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 1);
  }
  // Overrides are applied on top: a value adds or replaces a variable, and nullopt removes it from
  // the child's environment.
  for (const auto& [key, value] : environment) {
    if (value) {
      env[key] = *value;
    } else {
      env.erase(key);
    }
  }
  std::vector<std::string> env_texts;
  for (const auto& [key, value] : env) {
    env_texts.push_back(key + "=" + value);
  }
  // envp and argv point into the buffers of env_texts and args, so both vectors must stay alive
  // and unchanged until posix_spawnp returns.
  std::vector<char*> envp;
  for (auto& text : env_texts) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  // The executable name becomes argv[0]; posix_spawnp searches PATH for it when the name has no
  // slash.
  args.insert(args.begin(), executable.name);
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null so the child never waits on input. stdout and stderr are truncated,
  // so out() and err() see only this run.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // On spawn failure, pid_ is -1 and status_ is already set, so running() is false and wait
  // returns -1 without calling waitpid.
  if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
    status_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  stop();
  std::error_code ignored;
  std::filesystem::remove(out_path_, ignored);
  std::filesystem::remove(err_path_, ignored);
}

// SIGTERM first; if the child has not exited within five seconds, SIGKILL, then up to five more
// seconds to reap it.
void Program::stop() {
  if (running()) {
    kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }
}

bool Program::running() {
  // A zero limit polls waitpid once; having no status yet means the child is still running.
  return !wait(std::chrono::seconds(0)).has_value();
}

// Polls every 50 ms until the child is reaped or the limit passes, and returns nullopt only on
// timeout. Death by a signal and a waitpid error both record -1. The status is cached because a
// reaped pid cannot be waited on again.
std::optional<int> Program::wait(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (done < 0) {
      status_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status_;
}

std::string Program::out() const {
  // A missing or unreadable file reads as empty.
  return read_file(out_path_).value_or("");
}

std::string Program::err() const {
  return read_file(err_path_).value_or("");
}

std::filesystem::path program_data_dir() {
  return std::filesystem::path(std::getenv("HOME")) / "Library/Application Support" /
         kAppIdentifier;
}

std::map<std::string, std::optional<std::string>> loopback_endpoints() {
  // Port 9 (discard) on loopback: nothing answers there, and nothing leaves the machine.
  const std::string nowhere = "http://127.0.0.1:9";
  return {{"VELMORA_CLAUDE_API_BASE", nowhere},
          {"VELMORA_CLAUDE_AUTHORIZE_URL", nowhere + "/cai/oauth/authorize"},
          {"VELMORA_CLAUDE_TOKEN_URL", nowhere + "/v1/oauth/token"},
          {"VELMORA_CLAUDE_STATUS_URL", nowhere + "/api/v2/status.json"},
          {"VELMORA_CODEX_USAGE_URL", nowhere + "/backend-api/codex/usage"},
          {"VELMORA_CODEX_STATUS_URL", nowhere + "/api/v2/status.json"},
          {"VELMORA_UPDATE_MANIFEST_URL", nowhere + "/latest.json"}};
}

// Scans /proc for every non-zombie process whose parent is `parent` and whose command name starts
// with `name`. Entries not named by digits are skipped, and so is a stat file that cannot be read
// or parsed.
std::vector<pid_t> child_processes(pid_t parent, const std::string& name) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string number = entry.path().filename().string();
    if (number.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so it ends at the
    // last parenthesis.
    const std::string stat = read_file(entry.path() / "stat").value_or("");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
      continue;
    }
    const std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    // After the last parenthesis come the state letter and the parent pid, separated by whitespace
    // that the stream skips.
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z' && comm.rfind(name, 0) == 0) {
      children.push_back(static_cast<pid_t>(std::stoi(number)));
    }
  }
  return children;
}

// Returns, in order, each stderr line that contains any of the markers; the break keeps a line
// holding several markers from being listed twice.
std::vector<std::string> alarming_lines(const std::string& err) {
  // GLib writes "Domain-CRITICAL **" for a library's critical and "CRITICAL **" for one
  // without a domain, such as WebKit's.
  static const char* const kAlarms[] = {"CRITICAL **",    "ERROR **",      "AddressSanitizer",
                                        "runtime error:", "LeakSanitizer", "Segmentation"};
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    for (const char* alarm : kAlarms) {
      if (line.find(alarm) != std::string::npos) {
        lines.push_back(line);
        break;
      }
    }
  }
  return lines;
}

}  // namespace velmora::testing

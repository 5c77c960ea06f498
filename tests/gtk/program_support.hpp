#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// The real program, started with the test's environment plus `environment` (a value of none
// removes the variable), its standard output and error kept in files. Ended on destruction if
// it still runs.
class Program {
 public:
  // Another program than Velmora, found through PATH.
  struct Executable {
    std::string name;
  };

  explicit Program(std::vector<std::string> args = {},
                   std::map<std::string, std::optional<std::string>> environment = {});
  Program(Executable executable, std::vector<std::string> args,
          std::map<std::string, std::optional<std::string>> environment = {});
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  pid_t pid() const { return pid_; }
  bool running();
  // Ends the program if it still runs: SIGTERM, then SIGKILL when it does not end.
  void stop();
  // The exit status once the program has ended by itself (-1 for a signal); none on time-out.
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(20));
  std::string out() const;
  std::string err() const;

 private:
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The folder the program keeps its data in, under this process's HOME (the test's own).
std::filesystem::path program_data_dir();

// The environment every run of the program gets: provider and update addresses on loopback
// only, so that nothing it does can leave this machine.
std::map<std::string, std::optional<std::string>> loopback_endpoints();

// The running children of process `parent` whose command name starts with `name` (the kernel
// keeps 15 characters of it): "WebKitWebProces" for the processes that run the pages.
std::vector<pid_t> child_processes(pid_t parent, const std::string& name);

// What a clean run must never print on standard error.
std::vector<std::string> alarming_lines(const std::string& err);

}  // namespace velmora::testing

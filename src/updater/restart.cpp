#include "updater/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/files.hpp"

namespace velmora {

namespace fs = std::filesystem;

Result<fs::path> running_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return fail("cannot find the running application: " + ec.message());
  }
  return path;
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments;
  const auto raw = read_file("/proc/self/cmdline");
  if (!raw) {
    return arguments;
  }
  std::string_view rest = *raw;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

Status restart_process(const fs::path& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  if (argv.empty()) {
    argv.push_back(const_cast<char*>(executable.c_str()));
  }
  argv.push_back(nullptr);
  // The new program must not inherit the old one's sockets and files (the bus connection that
  // holds the single-instance name among them). Best effort: older kernels lack the flag.
  ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
  // A child that another thread started while the new file was still open for writing keeps a
  // copy of that descriptor until it runs its own program; until then the kernel refuses to run
  // the file ("Text file busy"). That lasts moments, so try again a few times.
  for (int attempt = 0; attempt < 50; ++attempt) {
    ::execv(executable.c_str(), argv.data());
    if (errno != ETXTBSY) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fail("cannot restart " + executable.string() + ": " + std::strerror(errno));
}

}  // namespace velmora

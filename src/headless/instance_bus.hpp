#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

// The in-memory stand-in for the desktop session's registry of running applications, through
// which a later launch of a program finds the instance that runs already. Frameworks that share
// one bus behave as two processes of the same session.
class HeadlessInstanceBus {
 public:
  using Deliver = std::function<void(std::vector<std::string> args, std::string working_dir)>;

  // Makes the caller the running instance of `identifier`; false when one runs already.
  bool claim(const std::string& identifier, Deliver deliver);
  // Hands a later launch's arguments to the running instance; false when none runs.
  bool forward(const std::string& identifier, std::vector<std::string> args,
               std::string working_dir);
  void release(const std::string& identifier);

 private:
  std::mutex mutex_;
  std::map<std::string, Deliver> running_;
};

}  // namespace velmora

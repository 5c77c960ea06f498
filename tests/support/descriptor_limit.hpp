#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>

#include "base/unique_fd.hpp"

namespace velmora::testing {

// For the guard's lifetime the process can open at most `spare` more descriptors (none by
// default): the soft limit is held just above the lowest free descriptor number. The previous
// limit comes back afterwards.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(std::size_t spare = 0) {
    held_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    const UniqueFd lowest_free(::dup(STDIN_FILENO));
    rlimit limited = saved_;
    limited.rlim_cur = static_cast<rlim_t>(lowest_free.get()) + spare;
    held_ = held_ && lowest_free && ::setrlimit(RLIMIT_NOFILE, &limited) == 0;
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  ~DescriptorLimit() {
    if (held_) {
      ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
  }

  bool held() const { return held_; }

 private:
  rlimit saved_{};
  bool held_ = false;
};

// Raises the soft descriptor limit to the hard one, for tests that open many connections.
inline void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace velmora::testing

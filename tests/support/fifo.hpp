#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

namespace velmora::testing {

// A named pipe at `path`, its folders made: what a confused or hostile local process may leave in
// place of a data or credential file. Opening it to read waits for a writer.
inline void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Runs `work`, which may open the FIFO at `fifo`, on a thread of its own and gives its result. A
// `work` still waiting after a generous time fails the test; it is then let go by a writer that
// opens the FIFO and closes it again, so that the test ends instead of hanging.
template <typename Work>
auto without_waiting_on(const std::filesystem::path& fifo, Work work) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "waited for a writer of " << fifo;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) {
        ::close(writer);
      }
    }
  }
  return done.get();
}

}  // namespace velmora::testing

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora {

// The headless backend's event loop: work posted from any thread runs, one item after another,
// on the thread that runs the loop. Once the loop has ended, queued work is dropped and new work
// is refused, so no caller waits for a loop that is gone.
class MainLoop {
 public:
  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;
  ~MainLoop();

  // Makes the calling thread the loop's thread, before run() is called on it.
  void adopt_current_thread();
  bool is_loop_thread() const;

  // Runs queued work on the calling thread until quit(); gives the status quit() was given.
  int run();

  // Queues `work`; false when the loop has ended.
  bool post(std::function<void()> work);
  // Runs `work` on the loop's thread and waits for it; inline when called there. False when
  // the loop ended before `work` ran.
  bool invoke(std::function<void()> work);

  // Asks the loop to end after the work in progress. The first status given wins.
  void quit(int status);
  // Ends the loop without running it (a start that stopped early).
  void close();
  bool ended() const;

 private:
  void end_locked(std::unique_lock<std::mutex>& hold);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<std::thread::id> thread_;
  std::optional<int> quit_status_;
  bool ended_ = false;
};

}  // namespace velmora

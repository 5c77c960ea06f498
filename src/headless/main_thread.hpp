#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora {

// The in-memory desktop's main thread and the loop it runs: work from any thread runs there, one
// item after another, in the order it was handed over. Once the loop has ended, queued work is
// dropped and new work is refused, so no caller waits for a loop that is gone.
class MainThread {
 public:
  MainThread() = default;
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;
  ~MainThread();

  // Makes the calling thread the main thread, before run() is called on it.
  void adopt_current_thread();
  bool is_main_thread() const;

  // Runs queued work on the calling thread until quit(); gives the status quit() was given.
  int run();

  // Queues `work`; false when it will never run.
  bool post(std::function<void()> work);
  // Runs `work` on the main thread and waits for it; inline when called there. False when the
  // loop ended before `work` ran.
  bool invoke(std::function<void()> work);

  // Asks the loop to end after the work in progress. The first status given wins.
  void quit(int status);
  // No work runs from now on; also ends a loop that never ran (a start that stopped early).
  void end();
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

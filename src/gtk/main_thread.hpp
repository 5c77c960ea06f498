#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::gtk {

// The one hop to the GLib main thread: work from any thread runs on the thread that owns the
// default main context, in the order it was handed over. Once end() was called no queued or later
// work runs, and every caller still waiting is released, so nothing waits for a loop that is gone.
class MainThread {
 public:
  MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;
  ~MainThread();

  // Makes the calling thread the main thread; it must be the one that runs the main loop.
  void adopt_current_thread();
  bool is_main_thread() const;

  // Queues `work`, also when called on the main thread; false when it will never run.
  bool post(std::function<void()> work);
  // Runs `work` on the main thread and waits for it; inline when called there. False when it did
  // not run because the loop has ended.
  bool invoke(std::function<void()> work);

  // Main thread: no work runs from now on.
  void end();
  bool ended() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    std::optional<std::thread::id> owner;
  };
  struct Job;

  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::gtk

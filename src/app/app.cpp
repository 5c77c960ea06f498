/*
 * Counts the tasks started through App::spawn so that wait_until_idle can block until all of them
 * have ended or the time limit passes.
 */
#include "app/app.hpp"

namespace velmora {

void App::spawn(Task<> task) {
  {
    std::lock_guard hold(tasks_mutex_);
    // Counted before the task is handed to the runtime, so a wait begun right after spawn already
    // sees it.
    ++tasks_running_;
  }
  runtime.spawn(counted(std::move(task)));
}

Task<> App::counted(Task<> task) {
  co_await std::move(task);
  std::lock_guard hold(tasks_mutex_);
  if (--tasks_running_ == 0) {
    tasks_done_.notify_all();
  }
}

bool App::wait_until_idle(std::chrono::steady_clock::duration limit) {
  std::unique_lock hold(tasks_mutex_);
  // The predicate is checked on every wake-up; the result is false when the limit passes with
  // tasks still running.
  return tasks_done_.wait_for(hold, limit, [this] { return tasks_running_ == 0; });
}

}  // namespace velmora

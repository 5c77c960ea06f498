/*
 * Runs queued callbacks one at a time on the thread that calls run(). One mutex guards the queue,
 * the quit status and the ended flag, and a condition variable wakes the loop on post, quit and
 * end. invoke waits on a promise carried by the item it posts. Once the loop has ended, through
 * run() returning or end(), the queue is emptied and post refuses work.
 */
#include "headless/main_thread.hpp"

#include <future>
#include <memory>
#include <utility>

namespace velmora {

MainThread::~MainThread() {
  end();
}

void MainThread::adopt_current_thread() {
  std::lock_guard hold(mutex_);
  thread_ = std::this_thread::get_id();
}

bool MainThread::is_main_thread() const {
  std::lock_guard hold(mutex_);
  return thread_ == std::this_thread::get_id();
}

int MainThread::run() {
  std::unique_lock hold(mutex_);
  thread_ = std::this_thread::get_id();
  while (!quit_status_ && !ended_) {
    wake_.wait(hold, [this] { return quit_status_ || ended_ || !queue_.empty(); });
    // Work still queued after quit never runs; end_locked drops it.
    if (quit_status_ || ended_) {
      break;
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    hold.unlock();
    work();
    work = nullptr;  // its captures go before the lock is taken again
    hold.lock();
  }
  // A loop ended by end() without quit() reports 0.
  const int status = quit_status_.value_or(0);
  end_locked(hold);
  return status;
}

bool MainThread::post(std::function<void()> work) {
  {
    std::lock_guard hold(mutex_);
    if (ended_) {
      return false;
    }
    queue_.push_back(std::move(work));
  }
  wake_.notify_all();
  return true;
}

bool MainThread::invoke(std::function<void()> work) {
  // On the main thread the work runs inline, because queuing it and waiting would block the very
  // loop that has to run it.
  if (is_main_thread()) {
    if (ended()) {
      return false;
    }
    work();
    return true;
  }
  // The promise lives only in the queued item: when the item is dropped unrun, the waiter sees
  // a broken promise instead of waiting forever.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  if (!post([work = std::move(work), done = std::move(done)] {
        work();
        done->set_value();
      })) {
    return false;
  }
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

void MainThread::quit(int status) {
  {
    std::lock_guard hold(mutex_);
    if (!quit_status_) {
      quit_status_ = status;
    }
  }
  wake_.notify_all();
}

void MainThread::end() {
  std::unique_lock hold(mutex_);
  end_locked(hold);
}

bool MainThread::ended() const {
  std::lock_guard hold(mutex_);
  return ended_;
}

void MainThread::end_locked(std::unique_lock<std::mutex>& hold) {
  ended_ = true;
  auto dropped = std::move(queue_);
  queue_.clear();
  // Destroying the items runs their captures' destructors, which may need this mutex, so this
  // happens unlocked; the caller's lock is taken back before returning.
  hold.unlock();
  dropped.clear();  // breaks the promises of waiting callers
  wake_.notify_all();
  hold.lock();
}

}  // namespace velmora

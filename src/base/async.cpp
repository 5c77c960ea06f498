#include "base/async.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <memory>

namespace velmora {

Task<> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        // Resume through the waiter's own executor, never inline inside unlock().
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared] {
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, std::move(*shared));
        };
        std::unique_lock hold(state_mutex_);
        if (!locked_) {
          locked_ = true;
          hold.unlock();
          resume();
          return;
        }
        waiters_.push_back(std::move(resume));
      },
      asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::function<void()> next;
  {
    std::lock_guard hold(state_mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the first waiter; it never looks free in between.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

}  // namespace velmora

#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

namespace velmora {

template <typename T = void>
using Task = asio::awaitable<T>;

// The worker pool every task of the application runs on.
class AsyncRuntime {
 public:
  explicit AsyncRuntime(std::size_t threads = 4) : pool_(threads) {}
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  ~AsyncRuntime() { stop(); }

  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  // Starts a task and forgets it. A task that throws is a programming error: it ends the
  // process rather than vanish silently.
  template <typename T>
  void spawn(Task<T> task) {
    asio::co_spawn(pool_, std::move(task), [](std::exception_ptr e, auto&&...) {
      if (e) {
        std::rethrow_exception(e);
      }
    });
  }

  // Runs a task on the pool and waits for its result on the calling thread, which must not be a
  // worker of the pool.
  template <typename T>
  T run(Task<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    asio::co_spawn(pool_, std::move(task), [&done](std::exception_ptr e, auto&&... value) {
      if (e) {
        done.set_exception(e);
      } else {
        done.set_value(std::forward<decltype(value)>(value)...);
      }
    });
    return result.get();
  }

  void stop() {
    pool_.stop();
    pool_.join();
  }

 private:
  asio::thread_pool pool_;
};

// Suspends the calling task for `duration` without holding a thread.
Task<> sleep_for(std::chrono::steady_clock::duration duration);

// A mutex for tasks: a waiter is suspended, not blocked, and waiters get the lock first come,
// first served. Not re-entrant.
class AsyncMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() {
      if (mutex_ != nullptr) {
        std::exchange(mutex_, nullptr)->unlock();
      }
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock();

 private:
  void unlock();

  std::mutex state_mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;  // each resumes one suspended lock()
};

}  // namespace velmora

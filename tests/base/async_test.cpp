#include "base/async.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

// Lets every task queued before this point run until it suspends.
Task<> yield_to_others() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Coroutine lambdas must not capture: the closure dies before the spawned task runs.
Task<> record_turn(AsyncMutex& mutex, std::vector<int>& order, int i) {
  auto guard = co_await mutex.lock();
  order.push_back(i);
  // Hold the lock across a suspension: nobody may overtake while it is held.
  co_await yield_to_others();
  order.push_back(i);
}

struct Tally {
  int inside = 0;
  int overlaps = 0;
  int total = 0;
};

Task<> count_turn(AsyncMutex& mutex, Tally& tally) {
  auto guard = co_await mutex.lock();
  tally.overlaps += tally.inside++ != 0 ? 1 : 0;
  co_await yield_to_others();
  ++tally.total;
  --tally.inside;
}

TEST(AsyncMutexTest, WaitersGetTheLockInTheOrderTheyAskedForIt) {
  AsyncRuntime runtime(1);
  AsyncMutex mutex;
  std::vector<int> order;
  constexpr int kWaiters = 6;

  runtime.run([&]() -> Task<> {
    auto held = co_await mutex.lock();
    for (int i = 0; i < kWaiters; ++i) {
      runtime.spawn(record_turn(mutex, order, i));
      co_await yield_to_others();  // task i is now queued on the mutex
    }
    held.unlock();
    // Queued last, so granted only once every earlier waiter is done.
    auto last = co_await mutex.lock();
  }());

  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) {
    expected.insert(expected.end(), {i, i});
  }
  EXPECT_EQ(order, expected);
}

TEST(AsyncMutexTest, KeepsSectionsApartAcrossWorkerThreads) {
  AsyncRuntime runtime(4);
  AsyncMutex mutex;
  Tally tally;
  constexpr int kTasks = 200;

  runtime.run([&]() -> Task<> {
    {
      auto held = co_await mutex.lock();
      for (int i = 0; i < kTasks; ++i) {
        runtime.spawn(count_turn(mutex, tally));
      }
    }
    // Wait until every task has had its turn.
    for (;;) {
      auto guard = co_await mutex.lock();
      if (tally.total == kTasks) {
        break;
      }
      guard.unlock();
      co_await sleep_for(std::chrono::milliseconds(1));
    }
  }());

  EXPECT_EQ(tally.total, kTasks);
  EXPECT_EQ(tally.overlaps, 0);
}

}  // namespace
}  // namespace velmora

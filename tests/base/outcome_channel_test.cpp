/*
 * Tests for the outcome channel, a pair of sender and receiver for a stream of values. A closed
 * channel still delivers what was sent, then empty. Dropping the sender closes the channel, and
 * dropping the receiver makes send return false. The receiver can wait from a plain thread with a
 * timeout, or from a coroutine on an AsyncRuntime.
 */
#include "base/outcome_channel.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/async.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(OutcomeChannel, DeliversWhatWasSentBeforeTheClose) {
  auto [sender, receiver] = make_outcome_channel<std::string>();
  EXPECT_TRUE(sender.send("one"));
  EXPECT_TRUE(sender.send("two"));
  sender.close();
  // Close does not discard queued values: both arrive in send order before the empty result.
  EXPECT_EQ(receiver.receive_for(1s), "one");
  EXPECT_EQ(receiver.receive_for(1s), "two");
  EXPECT_EQ(receiver.receive_for(1s), std::nullopt);
}

TEST(OutcomeChannel, ClosesWhenTheSenderIsDropped) {
  auto [sender, receiver] = make_outcome_channel<std::string>();
  // The sender is moved into the thread and destroyed when the thread ends, which closes the
  // channel after "last".
  std::thread([s = std::move(sender)]() mutable { s.send("last"); }).join();
  EXPECT_EQ(receiver.receive_for(1s), "last");
  EXPECT_EQ(receiver.receive_for(1s), std::nullopt);
}

TEST(OutcomeChannel, ThreadWaitEndsEmptyWhenNothingComes) {
  auto [sender, receiver] = make_outcome_channel<std::string>();
  // A timeout gives empty without closing the channel, so a later send still arrives.
  EXPECT_EQ(receiver.receive_for(50ms), std::nullopt);
  EXPECT_TRUE(sender.send("later"));
  EXPECT_EQ(receiver.receive_for(1s), "later");
}

TEST(OutcomeChannel, DropsMessagesOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_outcome_channel<std::string>();
  { auto gone = std::move(receiver); }
  // With the receiver destroyed, send reports false.
  EXPECT_FALSE(sender.send("lost"));
}

// Sets its flag when destroyed: tells whether a waiting task's frame was dropped.
struct DropWitness {
  std::atomic<bool>* dropped;
  ~DropWitness() { dropped->store(true); }
};

TEST(OutcomeChannel, ARuntimeThatEndsDropsItsWaitingTaskAndLaterSendsReachNothing) {
  std::atomic<bool> dropped{false};
  std::atomic<bool> resumed{false};
  auto [sender, receiver] = make_outcome_channel<std::string>();
  {
    // The runtime lives only in this scope, so leaving the scope destroys it while the task is
    // still suspended in receive.
    AsyncRuntime runtime(2);
    runtime.spawn([](OutcomeReceiver<std::string> own, std::atomic<bool>* gone,
                     std::atomic<bool>* woke) -> Task<> {
      const DropWitness witness{gone};
      (void)co_await own.receive();
      woke->store(true);
    }(std::move(receiver), &dropped, &resumed));
    // The pause gives the task time to reach co_await before the runtime is destroyed.
    std::this_thread::sleep_for(50ms);
  }
  // The runtime dropped the task that waited, on its own side, while it still existed.
  EXPECT_TRUE(dropped);
  // A sender thread that outlives the runtime posts nothing into it.
  std::thread([s = std::move(sender)]() mutable { EXPECT_FALSE(s.send("late")); }).join();
  // The task was dropped, not resumed, so its code after the co_await never ran.
  EXPECT_FALSE(resumed);
}

TEST(OutcomeChannel, TaskWaitsForAThreadsMessagesAndTheClose) {
  AsyncRuntime runtime(2);
  auto [sender, receiver] = make_outcome_channel<std::string>();
  auto received = asio::co_spawn(
      runtime.executor(),
      [&receiver]() -> Task<std::vector<std::optional<std::string>>> {
        std::vector<std::optional<std::string>> seen;
        // The third receive returns empty only because the producer thread ends and drops its
        // sender.
        seen.push_back(co_await receiver.receive());  // suspends: nothing sent yet
        seen.push_back(co_await receiver.receive());
        seen.push_back(co_await receiver.receive());
        co_return seen;
      },
      asio::use_future);
  std::thread producer([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(50ms);
    s.send("first");
    s.send("second");
  });
  // The 30 s bound turns a hang into a test failure instead of a blocked run.
  ASSERT_EQ(received.wait_for(30s), std::future_status::ready);
  producer.join();
  EXPECT_EQ(received.get(),
            (std::vector<std::optional<std::string>>{"first", "second", std::nullopt}));
}

}  // namespace
}  // namespace velmora

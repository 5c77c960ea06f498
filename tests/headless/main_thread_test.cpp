#include "headless/main_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

TEST(HeadlessMainThread, RunsWorkFromOtherThreadsOnItsOwnThread) {
  MainThread loop;
  std::thread::id loop_thread;
  std::thread runner([&] {
    loop_thread = std::this_thread::get_id();
    EXPECT_EQ(loop.run(), 7);
  });
  std::thread::id ran_on;
  ASSERT_TRUE(loop.invoke([&] { ran_on = std::this_thread::get_id(); }));
  loop.quit(7);
  runner.join();
  EXPECT_EQ(ran_on, loop_thread);
}

TEST(HeadlessMainThread, RunsInlineOnItsOwnThreadBeforeTheLoopStarts) {
  MainThread loop;
  loop.adopt_current_thread();
  bool ran = false;
  EXPECT_TRUE(loop.invoke([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

// A caller waiting for work that the loop drops at its end is released, not left waiting.
TEST(HeadlessMainThread, ReleasesWaitersOfWorkDroppedAtTheEnd) {
  MainThread loop;
  ASSERT_TRUE(loop.post([&] { loop.quit(3); }));
  std::thread waiter([&] { EXPECT_FALSE(loop.invoke([] { ADD_FAILURE() << "ran after quit"; })); });
  std::thread runner([&] { EXPECT_EQ(loop.run(), 3); });
  waiter.join();
  runner.join();
  EXPECT_TRUE(loop.ended());
  EXPECT_FALSE(loop.post([] {}));
  EXPECT_FALSE(loop.invoke([] {}));
}

}  // namespace
}  // namespace velmora

#include "platform/page_reload_backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = PageReloadBackoff::Clock;

// Ends of the page, each this long after the load before it; gives the waits before each next
// load, in seconds.
std::vector<double> waits_for(const std::vector<Clock::duration>& lives) {
  PageReloadBackoff backoff;
  Clock::time_point now{};
  std::vector<double> waits;
  for (const auto life : lives) {
    now += life;
    const auto wait = backoff.ended(now);
    waits.push_back(std::chrono::duration<double>(wait).count());
    now += wait;
    backoff.reloaded(now);
  }
  return waits;
}

TEST(PageReloadBackoff, ReloadsAtOnceThenWaitsLongerForEachQuickEndUpToALimit) {
  const std::vector<Clock::duration> at_once(9, 100ms);
  EXPECT_EQ(waits_for(at_once), (std::vector<double>{0, 1, 2, 4, 8, 16, 30, 30, 30}));
}

TEST(PageReloadBackoff, APageThatLivedAWhileStartsOver) {
  struct Case {
    std::vector<Clock::duration> lives;
    std::vector<double> waits;
  };
  for (const auto& c : std::vector<Case>{
           // The first end comes however soon after the page first loaded.
           {{1ms}, {0}},
           // 29.999 s is still in a row; 30 s is a page that lived.
           {{1h, 29999ms, 29999ms}, {0, 1, 2}},
           {{1h, 1s, 1s, 30s}, {0, 1, 2, 0}},
           {{1h, 1s, 1s, 30s, 1s}, {0, 1, 2, 0, 1}},
       }) {
    EXPECT_EQ(waits_for(c.lives), c.waits) << ::testing::PrintToString(c.waits);
  }
}

}  // namespace
}  // namespace velmora

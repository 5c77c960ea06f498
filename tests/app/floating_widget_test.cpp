// The floating widget's window takes the size of the cells its page shows.

#include "app/floating_widget.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "app/publish.hpp"
#include "bundle/asset_table.hpp"
#include "support/app_harness.hpp"

namespace velmora {
namespace {

using testing::AppHarness;

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

TEST(WidgetSize, OneRowWhileItFitsThenEvenRows) {
  struct Case {
    std::size_t cells;
    double max_width;
    LogicalSize size;
  };
  for (const auto& [cells, max_width, size] : std::vector<Case>{
           {0, kUnbounded, {250, 120}},  // "Velmora" alone
           {1, kUnbounded, {250, 120}},
           {2, kUnbounded, {250, 120}},  // 210 wide: the widget is never narrower than 250
           {3, kUnbounded, {306, 120}},
           {6, kUnbounded, {594, 120}},
           {12, 1248, {1170, 120}},  // a 1280-point screen less the margins: still one row
           {13, 1248, {690, 226}},   // two rows of 7 and 6
           {12, 948, {594, 226}},    // nine would fit in a row: two rows of 6
           {25, 1248, {882, 332}},   // three rows of 9, 8 and 8
           {3, 100, {250, 332}},     // a screen too narrow for two: one cell a row
       }) {
    EXPECT_EQ(widget_size(cells, max_width), size) << cells << " cells in " << max_width;
  }
}

// The page lays the cells out with the lengths the window is sized from.
TEST(WidgetSize, ThePageGivesTheSameLengths) {
  const auto page = asset_get(embedded_web_files(), "/float.html");
  ASSERT_TRUE(page.has_value());
  const auto length = [&](const std::string& property) {
    std::smatch match;
    const std::regex pattern("--" + property + R"(:\s*([0-9.]+)px;)");
    return std::regex_search(*page, match, pattern) ? std::stod(match[1]) : -1.0;
  };
  EXPECT_EQ(length("cell-width"), widget_layout::kCellWidth);
  EXPECT_EQ(length("row-height"), widget_layout::kRowHeight);
  EXPECT_EQ(length("gap"), widget_layout::kGap);
  EXPECT_EQ(length("side-padding"), widget_layout::kSidePadding);
  EXPECT_EQ(length("end-padding"), widget_layout::kEndPadding);
  EXPECT_EQ(length("border"), widget_layout::kBorder);
}

Json usage() {
  return Json{{"session_percent", 37.0}, {"rows", Json::array()}};
}

class FittingTheWidget : public ::testing::Test {
 protected:
  // `with_usage` of `accounts` accounts have a usage view; the widget opens at the start.
  void start(int accounts, int with_usage) {
    Store& store = harness_.app().store;
    for (int i = 0; i < accounts; ++i) {
      const std::string id = "account-" + std::to_string(i);
      store.accounts.push_back(
          {id, id + "@example.com", "", "", std::nullopt, Provider::Claude, std::nullopt});
      if (i < with_usage) {
        store.runtime_mut(id).usage = usage();
      }
    }
    store.settings.floating = true;
    harness_.start();
  }

  void set_usage(int accounts) {
    harness_.app().runtime.run([](App& app, int accounts) -> Task<> {
      auto guard = co_await app.store.mutex.lock();
      for (int i = 0; i < static_cast<int>(app.store.accounts.size()); ++i) {
        app.store.runtime_mut(app.store.accounts[i].id).usage =
            i < accounts ? usage() : std::optional<Json>();
      }
    }(harness_.app(), accounts));
    harness_.app().runtime.run(publish(harness_.app().store, harness_.app().framework));
  }

  HeadlessWindow widget() { return *harness_.desktop().window("float"); }

  AppHarness harness_;  // a primary screen of 1440 x 900 points at scale 2
};

TEST_F(FittingTheWidget, OpensAtTheSizeOfItsCellsWithItsRightEdgeInPlace) {
  start(6, 6);
  EXPECT_EQ(widget().options.inner_size, (LogicalSize{594, 120}));
  EXPECT_EQ(widget().outer_size, (PhysicalSize{1188, 240}));
  EXPECT_EQ(widget().position, (PhysicalPosition{2 * (1440 - 16 - 594), 2 * 48}));
}

TEST_F(FittingTheWidget, FollowsTheAccountsThatGetUsageAndLoseIt) {
  start(5, 0);
  EXPECT_EQ(widget().options.inner_size, (LogicalSize{250, 120}));
  const PhysicalPosition first = widget().position;
  for (const int shown : {3, 5, 1, 0}) {
    set_usage(shown);
    const HeadlessWindow now = widget();
    EXPECT_EQ(now.options.inner_size, widget_size(shown, kUnbounded)) << shown;
    // The right edge stays where the widget was opened.
    EXPECT_EQ(now.position.x + static_cast<std::int32_t>(now.outer_size.width), first.x + 500)
        << shown;
    EXPECT_EQ(now.position.y, first.y);
  }
}

TEST_F(FittingTheWidget, AMovedWidgetGrowsFromWhereItWasPut) {
  start(4, 1);
  ASSERT_TRUE(harness_.app().framework.move_window("float", {600, 300}));
  set_usage(4);
  EXPECT_EQ(widget().options.inner_size, (LogicalSize{402, 120}));
  EXPECT_EQ(widget().position, (PhysicalPosition{600 + 500 - 804, 300}));
  // Unchanged cells leave it alone.
  ASSERT_TRUE(harness_.app().framework.move_window("float", {10, 20}));
  set_usage(4);
  EXPECT_EQ(widget().position, (PhysicalPosition{10, 20}));
}

}  // namespace
}  // namespace velmora

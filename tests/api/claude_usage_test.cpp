#include "api/claude_usage.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora {
namespace {

Json fixture(const std::string& name) {
  return Json::parse(testing::provider_fixture(name));
}

TEST(ClaudeUsageView, FlatAnswerGivesTheTwoFixedRows) {
  const Json view = read_claude_usage(fixture("claude_usage_flat.json"));
  EXPECT_EQ(
      to_compact(view),
      R"({"gifts":[],"juniper":false,"rows":[)"
      R"({"percent":37.0,"resets_at":"2026-12-12T20:59:59.000000+00:00","title":"Phiên 5 giờ","window_secs":18000},)"
      R"({"percent":26.0,"resets_at":"2026-12-17T14:59:59.771647+00:00","title":"Tuần","window_secs":604800}],)"
      R"("session_percent":37.0})");
}

TEST(ClaudeUsageView, LimitsGiveOneRowEachWithGiftsAndTheFreeReset) {
  const Json view = read_claude_usage(fixture("claude_usage_limits.json"));
  EXPECT_EQ(
      to_compact(view["rows"]),
      R"([{"percent":61.0,"resets_at":"2026-12-12T20:59:59.000000+00:00","title":"Phiên 5 giờ","window_secs":18000},)"
      R"({"percent":44.0,"resets_at":"2026-12-17T14:59:59.771647+00:00","title":"Tuần","window_secs":604800},)"
      R"({"percent":12.5,"resets_at":"2026-12-17T14:59:59.771647+00:00","title":"Tuần · Opus","window_secs":604800}])");
  EXPECT_EQ(
      to_compact(view["gifts"]),
      R"([{"ends_at":"2026-12-31T23:59:59Z","id":"grant_01HZX8","label":"Quà cuối năm","reason":null,"resets_left":2,"usable":true},)"
      R"({"ends_at":"2026-12-20T00:00:00Z","id":"grant_01HZX9","label":"Quà tuần trước","reason":"Chỉ dùng được khi đã chạm giới hạn","resets_left":1,"usable":false}])");
  EXPECT_EQ(view["juniper"], true);
  EXPECT_EQ(to_compact(view["session_percent"]), "61.0");
}

struct ViewCase {
  const char* name;
  const char* usage;
  const char* expected_rows;  // compact JSON; null when not checked
  double session_percent;
};

class ClaudeRowsTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ClaudeRowsTest, Rows) {
  const auto& c = GetParam();
  const Json view = read_claude_usage(Json::parse(c.usage));
  EXPECT_EQ(to_compact(view["rows"]), c.expected_rows);
  EXPECT_EQ(view["session_percent"].get<double>(), c.session_percent);
  EXPECT_TRUE(view["session_percent"].is_number_float());
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ClaudeRowsTest,
    ::testing::Values(
        ViewCase{
            "FirstRowCountsEvenWhenWeekly", R"({"limits":[{"kind":"weekly_all","percent":12}]})",
            R"([{"percent":12.0,"resets_at":null,"title":"Tuần","window_secs":604800}])", 12.0},
        ViewCase{
            "EmptyLimitsFallBack",
            R"({"limits":[],"five_hour":{"utilization":5,"resets_at":"t1"},"seven_day":{"utilization":7.5}})",
            R"([{"percent":5.0,"resets_at":"t1","title":"Phiên 5 giờ","window_secs":18000},)"
            R"({"percent":7.5,"resets_at":null,"title":"Tuần","window_secs":604800}])",
            5.0},
        ViewCase{"EmptyObject", "{}",
                 R"([{"percent":0.0,"resets_at":null,"title":"Phiên 5 giờ","window_secs":18000},)"
                 R"({"percent":0.0,"resets_at":null,"title":"Tuần","window_secs":604800}])",
                 0.0},
        ViewCase{"NotAnObject", "[1]",
                 R"([{"percent":0.0,"resets_at":null,"title":"Phiên 5 giờ","window_secs":18000},)"
                 R"({"percent":0.0,"resets_at":null,"title":"Tuần","window_secs":604800}])",
                 0.0},
        ViewCase{"NullWindowsAndTextPercent",
                 R"({"five_hour":null,"seven_day":{"utilization":"9","resets_at":1765000000}})",
                 R"([{"percent":0.0,"resets_at":null,"title":"Phiên 5 giờ","window_secs":18000},)"
                 R"({"percent":0.0,"resets_at":1765000000,"title":"Tuần","window_secs":604800}])",
                 0.0},
        ViewCase{
            "ScopedWithoutScope", R"({"limits":[{"kind":"weekly_scoped","percent":1}]})",
            R"([{"percent":1.0,"resets_at":null,"title":"Tuần · riêng","window_secs":604800}])",
            1.0},
        ViewCase{"ScopedWithEmptyModelName",
                 R"({"limits":[{"kind":"weekly_scoped","scope":{"model":{"display_name":""}}}]})",
                 R"([{"percent":0.0,"resets_at":null,"title":"Tuần · ","window_secs":604800}])",
                 0.0},
        ViewCase{
            "ScopedWithNumberModelName",
            R"({"limits":[{"kind":"weekly_scoped","scope":{"model":{"display_name":4}}}]})",
            R"([{"percent":0.0,"resets_at":null,"title":"Tuần · riêng","window_secs":604800}])",
            0.0},
        ViewCase{"OtherKindKeepsItsText",
                 R"({"limits":[{"kind":"monthly","percent":150,"resets_at":{"at":1}}]})",
                 R"([{"percent":150.0,"resets_at":{"at":1},"title":"monthly","window_secs":0}])",
                 150.0},
        ViewCase{"ElementNotAnObject", R"({"limits":[3,{"kind":7,"percent":2}]})",
                 R"([{"percent":0.0,"resets_at":null,"title":"","window_secs":0},)"
                 R"({"percent":2.0,"resets_at":null,"title":"","window_secs":0}])",
                 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

struct GiftCase {
  const char* name;
  const char* usage;
  const char* expected_gifts;
  bool juniper;
};

class ClaudeGiftsTest : public ::testing::TestWithParam<GiftCase> {};

TEST_P(ClaudeGiftsTest, GiftsAndFreeReset) {
  const auto& c = GetParam();
  const Json view = read_claude_usage(Json::parse(c.usage));
  EXPECT_EQ(to_compact(view["gifts"]), c.expected_gifts);
  EXPECT_EQ(view["juniper"], c.juniper);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ClaudeGiftsTest,
    ::testing::Values(
        GiftCase{
            "OnlyWholeCountsOfAtLeastOne",
            R"({"cedar_ember":{"eligible":true,"grants":[{"id":"a","resets_left":2},{"id":"b","resets_left":0},)"
            R"({"id":"c","resets_left":1.5},{"id":"d","resets_left":-1},{"id":"e","resets_left":"3"},{"id":"f"},)"
            R"({"id":"g","resets_left":9223372036854775808}]}})",
            R"([{"ends_at":null,"id":"a","label":null,"reason":null,"resets_left":2,"usable":false}])",
            false},
        GiftCase{
            "NotEligible",
            R"({"cedar_ember":{"eligible":false,"grants":[{"id":"a","resets_left":2,"usable_now":true}]}})",
            "[]", false},
        GiftCase{"EligibleAsText",
                 R"({"cedar_ember":{"eligible":"true","grants":[{"id":"a","resets_left":2}]}})",
                 "[]", false},
        GiftCase{"GrantsNotAnArray", R"({"cedar_ember":{"eligible":true,"grants":{"id":"a"}}})",
                 "[]", false},
        GiftCase{
            "PausedIsNotUsable",
            R"({"cedar_ember":{"eligible":true,"grants":[{"id":"a","resets_left":1,"usable_now":true,"paused":true},)"
            R"({"id":"b","resets_left":1,"usable_now":true},{"id":"c","resets_left":1,"usable_now":1}]}})",
            R"([{"ends_at":null,"id":"a","label":null,"reason":null,"resets_left":1,"usable":false},)"
            R"({"ends_at":null,"id":"b","label":null,"reason":null,"resets_left":1,"usable":true},)"
            R"({"ends_at":null,"id":"c","label":null,"reason":null,"resets_left":1,"usable":false}])",
            false},
        GiftCase{"FreeResetNeedsBothFlags", R"({"juniper_tide":{"available":true}})", "[]", false},
        GiftCase{"FreeResetAvailable", R"({"juniper_tide":{"eligible":true,"available":true}})",
                 "[]", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora

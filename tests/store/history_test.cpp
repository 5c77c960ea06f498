/*
 * Tests the daily peak history kept in history.json under the fixture's data directory.
 * record_peak compares the day's raw peak with the stored entry and writes the rounded value only
 * when the day is missing or the peak is higher. It rewrites the whole object compactly with keys
 * in bytewise order, and cuts it back when it grows past 420 keys. load_history reads the file
 * back, or gives an empty object for anything it cannot read. peak_percent and today() supply the
 * peak and the day key, and their tests sit at the end.
 */
#include "store/history.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <thread>
#include <vector>

#include "support/test_home.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::FakeCommands;
using testing::names_in;
using testing::read_text;
using testing::TestHome;
using testing::write_text;

// The one day key the recorder tests write; every key history_of makes sorts before it.
constexpr const char* kDay = "2024-05-01";

// The helpers compare raw file text rather than parsed JSON, because only the exact bytes show
// whether a write happened.
class HistoryTest : public ::testing::Test {
 protected:
  fs::path file() const { return home_.data() / "history.json"; }
  void put(const std::string& text) { write_text(file(), text); }
  std::string stored() const { return read_text(file()); }

  TestHome home_;
  // Declared after home_, so it is built after the home exists and destroyed before it.
  HistoryRecorder recorder_;
};

// With no accounts the peak is 0.0. The first pass writes because the day is missing. The second
// sees an equal value and must leave the hand-spaced text from put untouched.
TEST_F(HistoryTest, WithoutAccountsTheFirstPassRecordsZeroAndLaterPassesWriteNothing) {
  recorder_.record_peak(kDay, 0.0);
  EXPECT_EQ(stored(), R"({"2024-05-01":0.0})");
  put(R"( {"2024-05-01": 0.0} )");  // a write would change the layout
  recorder_.record_peak(kDay, 0.0);
  EXPECT_EQ(stored(), R"( {"2024-05-01": 0.0} )");
}

// One record_peak call against an optional starting file.
struct PeakCase {
  std::string name;
  std::string before;  // the file, or "" for none
  double peak;
  std::string after;  // "" when nothing is written

  // Names the case in test output instead of dumping its bytes.
  friend void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }
};

class PeakRecordTest : public HistoryTest, public ::testing::WithParamInterface<PeakCase> {};

TEST_P(PeakRecordTest, WritesOnlyWhenTheDayIsMissingOrThePeakIsHigher) {
  const auto& c = GetParam();
  if (!c.before.empty()) {
    put(c.before);
  }
  recorder_.record_peak(kDay, c.peak);
  // An empty after means the file must still hold exactly the before text, or no file at all when
  // before is also empty.
  EXPECT_EQ(stored(), c.after.empty() ? c.before : c.after);
}

// The comparison uses the raw peak but the written value is rounded: 45.3 > 45.0 forces a compact
// rewrite of 45.0, and 45.6 becomes 46.0. A text entry counts as 0, so 0.4 writes 0.0 and 0.0 does
// not. Existing values keep their number form (45, -3), nested keys are sorted too, a repeated key
// keeps 20, so 30 wins, and a non-object starts from empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeakRecordTest,
    ::testing::Values(
        PeakCase{"slightly_higher_rewrites_the_same_rounded_value", R"({"2024-05-01": 45.0})", 45.3,
                 R"({"2024-05-01":45.0})"},
        PeakCase{"higher_rounds_up", R"({"2024-05-01":45.0})", 45.6, R"({"2024-05-01":46.0})"},
        PeakCase{"lower_writes_nothing", R"({"2024-05-01": 45.0})", 44.9, ""},
        PeakCase{"equal_writes_nothing", R"({"2024-05-01": 45})", 45.0, ""},
        PeakCase{"half_rounds_away_from_zero", "", 62.5, R"({"2024-05-01":63.0})"},
        PeakCase{"text_entry_counts_as_zero", R"({"2024-05-01":"x"})", 0.4,
                 R"({"2024-05-01":0.0})"},
        PeakCase{"text_entry_stays_for_a_zero_peak", R"({"2024-05-01": "x"})", 0.0, ""},
        PeakCase{"other_values_are_written_back_as_read",
                 R"({"2024-04-30":45,"zz":[1,{"b":2,"a":1}],"2024-04-29":12.5,"2024-04-28":-3})",
                 10.0,
                 R"({"2024-04-28":-3,"2024-04-29":12.5,"2024-04-30":45,"2024-05-01":10.0,)"
                 R"("zz":[1,{"a":1,"b":2}]})"},
        PeakCase{"repeated_key_keeps_the_later_value", R"({"2024-05-01":80,"2024-05-01":20})", 30.0,
                 R"({"2024-05-01":30.0})"},
        PeakCase{"not_an_object_is_an_empty_history", "[1,2]", 7.0, R"({"2024-05-01":7.0})"}),
    [](const auto& info) { return info.param.name; });

// A history of `days` consecutive days before 2024-05-01, plus the keys in `extra`.
std::string history_of(int days, const std::vector<std::string>& extra = {}) {
  // Built as a JSON object and compacted, so the output matches the file's own layout.
  Json history = Json::object();
  for (int i = 0; i < days; ++i) {
    char key[16];
    // Treats each year as 12 months of 28 days from 2022-01-01: i=27 gives 2022-01-28, i=28 gives
    // 2022-02-01, i=336 gives 2023-01-01, and i=419 gives 2023-03-28. Generation order is
    // therefore also bytewise order.
    std::snprintf(key, sizeof key, "%04d-%02d-%02d", 2022 + i / 336, i / 28 % 12 + 1, i % 28 + 1);
    history[key] = 1.0;
  }
  for (const auto& key : extra) {
    // Extra keys get 2.0 so they are told apart from the dated entries.
    history[key] = 2.0;
  }
  return to_compact(history);
}

// 420 stored days plus the new one make 421, so the 21 bytewise-earliest keys go. The old
// history's 22nd key must then come first, and the new day survives because it sorts last.
TEST_F(HistoryTest, MoreThan420DaysAreCutBackTo400FromTheEarliest) {
  put(history_of(420));
  recorder_.record_peak(kDay, 5.0);  // 421 days
  const Json after = Json::parse(stored());
  ASSERT_EQ(after.size(), 400U);
  const Json before = Json::parse(history_of(420));
  auto first_kept = before.begin();
  std::advance(first_kept, 21);
  EXPECT_EQ(after.begin().key(), first_kept.key());
  EXPECT_EQ(after[kDay], 5.0);
}

// 419 plus the new day is exactly 420, the largest count written without trimming.
TEST_F(HistoryTest, FourHundredTwentyDaysAreWrittenWhole) {
  put(history_of(419));
  recorder_.record_peak(kDay, 5.0);
  EXPECT_EQ(Json::parse(stored()).size(), 420U);
}

// 419 dates, two extras and the new day make 422, so 22 keys go. "0-early" sorts before any
// "2022-" key and is dropped. "zz-late" sorts after every key that starts with a digit and stays.
TEST_F(HistoryTest, KeysThatAreNotDatesStayAndAreTrimmedByTheirBytewisePlace) {
  put(history_of(419, {"0-early", "zz-late"}));
  recorder_.record_peak(kDay, 5.0);  // 422 keys
  const Json after = Json::parse(stored());
  EXPECT_EQ(after.size(), 400U);
  EXPECT_FALSE(after.contains("0-early"));
  EXPECT_TRUE(after.contains("zz-late"));
}

// The bad text is kept byte for byte in a sibling file before the fresh history replaces it. It is
// expected second in the listing, after history.json, which is its prefix.
TEST_F(HistoryTest, AnUnreadableHistoryIsKeptAsideBeforeItIsReplaced) {
  put("{\"2024-04-30\": 50.0, trailing");
  EXPECT_EQ(load_history(), Json::object());
  recorder_.record_peak(kDay, 1.0);
  EXPECT_EQ(stored(), R"({"2024-05-01":1.0})");
  const auto names = names_in(home_.data());
  ASSERT_EQ(names.size(), 2U);
  EXPECT_TRUE(names[1].starts_with("history.json.unreadable-"));
  EXPECT_EQ(read_text(home_.data() / names[1]), "{\"2024-04-30\": 50.0, trailing");
}

TEST_F(HistoryTest, LoadGivesTheStoredObjectOrAnEmptyOne) {
  EXPECT_EQ(load_history(), Json::object());
  put("\n{\"2024-05-01\":45.0,\"k\":\"v\"}\n");
  EXPECT_EQ(load_history(), Json::parse(R"({"2024-05-01":45.0,"k":"v"})"));
  // Empty text, truncated text, a byte that is not valid UTF-8, null, a bare string and two
  // top-level values all read as an empty history.
  for (const std::string bad : {"", "{\"a\":1", "{\"a\":\"\xFF\"}", "null", "\"x\"", "{} {}"}) {
    put(bad);
    EXPECT_EQ(load_history(), Json::object()) << bad;
  }
}

// With a plain file where the data directory should be, the write cannot succeed, and record_peak
// must neither throw nor leave anything readable.
TEST_F(HistoryTest, AFailedWriteIsIgnored) {
  fs::remove_all(home_.data());
  write_text(home_.data(), "a file where the data directory should be");
  recorder_.record_peak(kDay, 5.0);
  EXPECT_EQ(load_history(), Json::object());
}

// 8 threads × 20 rounds send peaks i*10 + round*0.1. The highest is 70 + 19*0.1 = 71.9, which
// rounds to 72.0. Any interleaving that let a lower write land last would leave a smaller value.
TEST_F(HistoryTest, OverlappingUpdatesNeverLowerTheDay) {
  std::vector<std::thread> passes;
  for (int i = 0; i < 8; ++i) {
    passes.emplace_back([this, i] {
      for (int round = 0; round < 20; ++round) {
        recorder_.record_peak(kDay, i * 10.0 + round * 0.1);
      }
    });
  }
  for (auto& pass : passes) {
    pass.join();
  }
  EXPECT_EQ(stored(), R"({"2024-05-01":72.0})");
}

// Only a numeric session_percent in an object usage counts. Text "99", an array, an error-only
// entry and a missing field are skipped, so the maximum of 12.5 and 40 is 40. A later -5 does not
// lower it, and an empty store gives 0.0.
TEST(PeakPercentTest, TakesTheHighestSessionPercentOfAnyUsageView) {
  Store store;
  store.runtime_mut("a").usage = Json{{"session_percent", 12.5}};
  store.runtime_mut("b").usage = Json{{"session_percent", 40}};
  store.runtime_mut("c").usage = Json{{"session_percent", "99"}};
  store.runtime_mut("d").usage = Json::array({99});
  store.runtime_mut("e").error = "no usage";
  store.runtime_mut("f").usage = Json{{"rows", Json::array()}};
  EXPECT_EQ(peak_percent(store), 40.0);
  store.runtime_mut("g").usage = Json{{"session_percent", -5}};
  EXPECT_EQ(peak_percent(store), 40.0);
  EXPECT_EQ(peak_percent(Store{}), 0.0);
}

struct DateCase {
  std::string name;
  std::string script;
  // No value means today() is expected to give no day.
  std::optional<std::string> day;

  // Names the case in test output instead of dumping its bytes.
  friend void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }
};

class TodayTest : public ::testing::TestWithParam<DateCase> {};

// The fake date script's output is trimmed of surrounding whitespace and taken only when the
// command succeeds and exactly 10 bytes remain. The content itself is not checked.
TEST_P(TodayTest, TakesTheTrimmedOutputOfDateWhenItIsTenBytes) {
  const FakeCommands commands;
  commands.add("date", GetParam().script);
  EXPECT_EQ(today(), GetParam().day);
}

// The first script exits 3 unless asked for "+%Y-%m-%d". "2024-05-0\377" is 10 raw bytes, but
// replacing the bad byte with U+FFFD (3 bytes in UTF-8) makes 12, so no day results.
INSTANTIATE_TEST_SUITE_P(
    Cases, TodayTest,
    ::testing::Values(
        DateCase{"line_break_is_trimmed",
                 R"([ "$1" = "+%Y-%m-%d" ] || exit 3; printf '2024-05-01\n')", "2024-05-01"},
        DateCase{"spaces_are_trimmed", R"(printf ' \t2024-05-01 \r\n')", "2024-05-01"},
        DateCase{"nine_characters", R"(printf '2024-5-01\n')", std::nullopt},
        DateCase{"eleven_characters", R"(printf '2024-05-011\n')", std::nullopt},
        DateCase{"failing", R"(printf '2024-05-01\n'; exit 1)", std::nullopt},
        DateCase{"invalid_utf8_is_replaced", R"(printf '2024-05-0\377')", std::nullopt},
        DateCase{"ten_bytes_whatever_they_are", R"(printf 'abcdefghij')", "abcdefghij"}),
    [](const auto& info) { return info.param.name; });

// The fake command set is built with false and has no date entry, so no day results.
TEST(TodayTest, NoDateCommandGivesNoDay) {
  const FakeCommands only_fakes(false);
  EXPECT_EQ(today(), std::nullopt);
}

// Runs the real system date command, so only the shape is checked.
TEST(TodayTest, TheSystemDatePrintsADay) {
  const auto day = today();
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(day->size(), 10U);
  EXPECT_EQ((*day)[4], '-');
}

}  // namespace
}  // namespace velmora

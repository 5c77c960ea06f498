// The popup's own page in WebKitGTK: how its account list lays out as snapshots come and go,
// how its numbers sit in their rings, and what a screen reader reads of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>

#include "gtk_harness_support.hpp"
#include "screen_reader_support.hpp"
#include "shell/popup.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// A Claude account with two gauges and, when `gift`, a gift with a second line of
// "Còn 2 lượt · hạn 31/12/2026", which the list's scroll bar leaves less room.
Json account(int n, bool gift) {
  Json gifts = Json::array();
  if (gift) {
    gifts.push_back({{"id", "g" + std::to_string(n)},
                     {"label", "Quà reset giới hạn"},
                     {"usable", true},
                     {"resets_left", 2},
                     {"ends_at", "2026-12-31T12:00:00Z"}});
  }
  const Json row = {{"title", "Phiên 5 giờ"},
                    {"percent", 37},
                    {"resets_at", "2026-12-12T20:59:59Z"},
                    {"window_secs", 18000}};
  Json weekly = row;
  weekly["title"] = "Tuần";
  const std::string id = "2f6c1a4e-0000-4000-8000-0000000000" + std::to_string(10 + n);
  return {{"id", id},
          {"email", "tai.khoan." + std::to_string(n) + "@example.com"},
          {"org_name", "Nhóm " + std::to_string(n)},
          {"provider", "claude"},
          {"from_claude_code", false},
          {"usage",
           {{"rows", Json::array({row, weekly})},
            {"gifts", gifts},
            {"juniper", false},
            {"session_percent", 37}}},
          {"error", nullptr},
          {"message", nullptr},
          {"claiming", false}};
}

Json snapshot(int accounts) {
  Json list = Json::array();
  for (int n = 0; n < accounts; ++n) {
    list.push_back(account(n, true));
  }
  return {{"accounts", list},
          {"candidates", Json::array()},
          {"logging_in", false},
          {"login_error", nullptr},
          {"last_update", nullptr},
          {"autostart", false},
          {"settings", Json::object()},
          {"status",
           {{"claude", {{"indicator", ""}, {"description", ""}}},
            {"codex", {{"indicator", ""}, {"description", ""}}}}},
          {"update_version", nullptr}};
}

class PopupPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness_.wait_until_running());
    toggle_popup(harness_.app());
    ASSERT_TRUE(eventually([&] {
      const auto ready = harness_.script(
          "popup",
          "return document.visibilityState === 'visible' && !!document.querySelector("
          "'#accounts');");
      return ready && *ready == Json(true);
    }));
  }

  // The list as laid out after the snapshot has been drawn: how wide its scroll bar is, whether
  // its content needs one, and how many lines the gift's second line takes, and whether it is
  // cut.
  Json shown_after(const Json& state, int cards) {
    // The page's own get_state, sent as it loaded, may be answered after an event sent
    // meanwhile, and then the older snapshot is the one shown: send it until it shows.
    EXPECT_TRUE(eventually([&] {
      EXPECT_TRUE(harness_.framework().emit_to_all("state", state));
      const auto shown =
          harness_.script("popup", "return document.querySelectorAll('#accounts .card').length;");
      return shown && *shown == Json(cards);
    }));
    auto measured = harness_.script("popup", R"js(
      // Once the cards have risen into place.
      await Promise.all(document.getAnimations()
          .filter((a) => a.effect.getComputedTiming().iterations !== Infinity)
          .map((a) => a.finished.catch(() => {})));
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const list = document.getElementById('accounts');
      const sub = document.querySelector('.gift .sub');
      const lines = sub ? Math.round(sub.getBoundingClientRect().height /
                                     parseFloat(getComputedStyle(sub).lineHeight)) : 0;
      const scrollBar = list.offsetWidth - list.clientWidth;
      // Whether the cards need a scroll bar, as a freshly opened popup lays them out: without
      // one to begin with.
      list.style.overflowY = 'hidden';
      const overflows = list.scrollHeight > list.clientHeight;
      list.style.overflowY = '';
      return {cards: list.querySelectorAll('.card').length, scrollBar, overflows,
              giftLines: lines, giftCut: !!sub && sub.scrollWidth > sub.clientWidth,
              sub: sub ? sub.textContent : ''};
    )js");
    EXPECT_TRUE(measured.ok()) << (measured.ok() ? "" : measured.error().text);
    return measured.ok() ? *measured : Json();
  }

  GtkAppHarness harness_{{}, PageSet::Application};
};

TEST_F(PopupPageTest, TheListHasAScrollBarOnlyWhileItsCardsOverflow) {
  // Down from a list that scrolls, through the counts whose cards fit without a scroll bar but
  // not beside one if a line the bar narrows wraps, and up again.
  for (const int accounts : {1, 6, 5, 4, 3, 2, 1, 3, 6}) {
    const Json shown = shown_after(snapshot(accounts), accounts);
    ASSERT_EQ(shown["cards"], accounts) << shown.dump();
    EXPECT_EQ(shown["scrollBar"].get<int>() > 0, shown["overflows"].get<bool>())
        << accounts << " accounts: " << shown.dump();
    EXPECT_EQ(shown["sub"], "Còn 2 lượt · hạn 31/12/2026");
    EXPECT_EQ(shown["giftLines"], 1) << accounts << " accounts: " << shown.dump();
    EXPECT_EQ(shown["giftCut"], false) << accounts << " accounts: " << shown.dump();
  }
}

TEST_F(PopupPageTest, ThreeDigitNumbersStayInsideTheirRings) {
  // A card of one row (a 78 px ring) and one of three (72 px rings).
  Json one = account(0, false);
  one["usage"]["rows"] = Json::array({{{"title", "Phiên 5 giờ"}, {"percent", 100}}});
  Json three = account(1, false);
  three["usage"]["rows"] = Json::array({{{"title", "Phiên 5 giờ"}, {"percent", 130}},
                                        {{"title", "Tuần"}, {"percent", 100}},
                                        {{"title", "Tuần · Opus"}, {"percent", 130}}});
  Json state = snapshot(0);
  state["accounts"] = Json::array({one, three});
  const Json texts = Json::array({"⚠100%", "⚠130%", "⚠100%", "⚠130%"});

  // Each ring's size, its inner circle (the radius less half the widest stroke) and how far from
  // its centre the farthest corner of a run of the number's text lies, in px, once the numbers
  // have counted up.
  Json rings;
  ASSERT_TRUE(eventually(
      [&] {
        EXPECT_TRUE(harness_.framework().emit_to_all("state", state));
        const auto measured = harness_.script("popup", R"js(
          await Promise.all(document.getAnimations()
              .filter((a) => a.effect.getComputedTiming().iterations !== Infinity)
              .map((a) => a.finished.catch(() => {})));
          const counted = () => [...document.querySelectorAll('.g-pct')].every(
              (pct) => pct.querySelector('.g-val').textContent === pct.dataset.to);
          while (!counted())
            await new Promise((done) => setTimeout(done, 50));
          return [...document.querySelectorAll('.gauge')].map((svg) => {
            const box = svg.getBoundingClientRect();
            const scale = box.width / svg.viewBox.baseVal.width;
            const circles = [...svg.querySelectorAll('circle')].filter((c) => c.r.baseVal.value > 5);
            const radius = Math.max(...circles.map((c) => c.r.baseVal.value));
            const stroke = Math.max(...circles.map((c) => parseFloat(getComputedStyle(c).strokeWidth)));
            const cx = box.left + box.width / 2;
            const cy = box.top + box.height / 2;
            const num = svg.parentElement.querySelector('.g-num');
            const runs = document.createTreeWalker(num, NodeFilter.SHOW_TEXT);
            let far = 0;
            for (let node = runs.nextNode(); node; node = runs.nextNode()) {
              const range = document.createRange();
              range.selectNodeContents(node);
              for (const r of range.getClientRects()) {
                far = Math.max(far, Math.hypot(Math.max(Math.abs(r.left - cx), Math.abs(r.right - cx)),
                                               Math.max(Math.abs(r.top - cy), Math.abs(r.bottom - cy))));
              }
            }
            return {text: num.textContent, size: Math.round(box.width),
                    inner: (radius - stroke / 2) * scale, far};
          });
        )js");
        EXPECT_TRUE(measured.ok()) << (measured.ok() ? "" : measured.error().text);
        if (!measured.ok()) {
          return false;
        }
        Json shown = Json::array();
        for (const auto& ring : *measured) {
          shown.push_back(ring["text"]);
        }
        rings = *measured;
        return shown == texts;  // a snapshot of the start-up refresh may have come after ours
      },
      60s))
      << rings.dump();
  for (const auto& ring : rings) {
    const int size = ring["size"].get<int>();
    EXPECT_TRUE(size == 78 || size == 72) << ring.dump();
    EXPECT_LE(ring["far"].get<double>(), ring["inner"].get<double>()) << ring.dump();
  }
}

// While it lives, what the harness's main thread allocates is not counted as leaked. The
// accessibility bridge keeps memory for every screen reader that has asked this process, which
// nothing points to once the reader has gone; GLib keeps no frame pointers, so the leak report
// cannot name the bridge for a suppression.
class BridgeAllocationsIgnored {
 public:
  explicit BridgeAllocationsIgnored(GtkAppHarness& harness) : harness_(harness) {
#if defined(__SANITIZE_ADDRESS__)
    harness_.on_main([] { __lsan_disable(); });
#endif
  }
  BridgeAllocationsIgnored(const BridgeAllocationsIgnored&) = delete;
  BridgeAllocationsIgnored& operator=(const BridgeAllocationsIgnored&) = delete;
  ~BridgeAllocationsIgnored() {
#if defined(__SANITIZE_ADDRESS__)
    harness_.on_main([] { __lsan_enable(); });
#endif
  }

 private:
  GtkAppHarness& harness_;
};

// The local time of `unix_secs` as the popup shows it: two-digit hour and minute.
std::string clock_text(std::time_t unix_secs) {
  std::tm local{};
  localtime_r(&unix_secs, &local);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

TEST_F(PopupPageTest, AScreenReaderReadsEveryFactOfTheHeaderAndTheSheet) {
  const std::time_t last_update = 1'796'799'000;
  Json state = snapshot(1);
  state["last_update"] = last_update;
  state["status"] = {
      {"claude", {{"indicator", "none"}, {"description", "All Systems Operational"}}},
      {"codex", {{"indicator", "minor"}, {"description", ""}}}};
  const std::vector<std::string> header = {clock_text(last_update),
                                           "Anthropic: All Systems Operational", "OpenAI: minor"};
  // The name of every object a screen reader reads, or its text when it has none.
  const auto names = [&] {
    std::vector<std::string> found;
    const BridgeAllocationsIgnored reading(harness_);
    for (const auto& object : screen_reader::objects(getpid())) {
      found.push_back(object.name.empty() ? object.text : object.name);
    }
    return found;
  };
  const auto heard = [](const std::vector<std::string>& all, const std::string& words) {
    return std::find(all.begin(), all.end(), words) != all.end();
  };
  const auto joined = [](const std::vector<std::string>& all) {
    std::string text;
    for (const auto& name : all) {
      text += name + " | ";
    }
    return text;
  };

  // The start-up refresh publishes snapshots of its own: send ours until it is what is read.
  std::vector<std::string> all;
  const bool header_heard = eventually(
      [&] {
        EXPECT_TRUE(harness_.framework().emit_to_all("state", state));
        all = names();
        return std::all_of(header.begin(), header.end(),
                           [&](const std::string& words) { return heard(all, words); });
      },
      60s);
  EXPECT_TRUE(header_heard) << joined(all);
  for (const char* letter : {"C", "X"}) {
    EXPECT_FALSE(heard(all, letter)) << "a status dot read as its bare letter: " << joined(all);
  }

  const auto opened = harness_.script("popup", R"js(
    document.getElementById('settings').click();
    while (document.querySelectorAll('#heatmap .hm').length < 30)
      await new Promise((done) => setTimeout(done, 50));
    return true;
  )js");
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  const std::regex day(R"(\d{4}-\d\d-\d\d: (đỉnh \d+%|chưa có dữ liệu))");
  const std::string export_box = "Xuất trạng thái ra ~/.velmora/status.json để nhúng status line";
  long days = 0;
  const bool sheet_heard = eventually(
      [&] {
        all = names();
        days = std::count_if(all.begin(), all.end(),
                             [&](const std::string& name) { return std::regex_match(name, day); });
        return days == 30 && heard(all, export_box);
      },
      60s);
  EXPECT_TRUE(sheet_heard) << days << " days named; " << joined(all);
}

}  // namespace
}  // namespace velmora::testing

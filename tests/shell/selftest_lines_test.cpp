// The self-test's check lines and debug notation, case by case.

#include "shell/selftest_lines.hpp"

#include <gtest/gtest.h>

#include "login/pkce.hpp"

namespace velmora {
namespace {

TEST(SelftestNotation, ListsAndWriteOutcomes) {
  // Lists are bracketed, each item is quoted, and embedded quotes and newlines are escaped; an
  // empty list prints as "[]".
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"file:/h/a b", "say \"hi\"\n", "Tuần · Opus"}),
            R"(["file:/h/a b", "say \"hi\"\n", "Tuần · Opus"])");
  // Statuses print as Ok(()) or Err("…"), with the message quoted and escaped the same way.
  EXPECT_EQ(debug_status(Status{}), "Ok(())");
  EXPECT_EQ(debug_status(fail("Không lưu được token: \"locked\"")),
            R"(Err("Không lưu được token: \"locked\""))");
  // A check line is PASS or FAIL, a space, the check's name, a space and the detail unchanged.
  EXPECT_EQ(check_line("VAULT", {true, "Ok(())"}), "PASS VAULT Ok(())");
  EXPECT_EQ(check_line("CODEX", {false, "x: y"}), "FAIL CODEX x: y");
}

TEST(SelftestNotation, RowsAndGiftsTakeWhatTheirElementsHave) {
  const Json view = Json::parse(R"({
    "rows": [{"title": "Phiên 5 giờ", "percent": 45.0}, {"percent": 7.5}, {"title": 3},
             {"title": "Tuần", "percent": 12}],
    "gifts": [{"label": "Quà", "usable": true}, {"usable": false}, {"label": "Khác"}]})");
  // Each row is its title, a space and its percent followed by "%". A missing or non-string title
  // becomes empty text, and a missing percent prints as null. 45.0 keeps its decimal while 12
  // stays 12.
  EXPECT_EQ(usage_row_entries(view),
            (std::vector<std::string>{"Phiên 5 giờ 45.0%", " 7.5%", " null%", "Tuần 12%"}));
  // Each gift is its label (empty if absent), then "(usable=" with true, false or null.
  EXPECT_EQ(gift_entries(view), (std::vector<std::string>{"Quà (usable=true)", " (usable=false)",
                                                          "Khác (usable=null)"}));
  // A "rows" value that is an object rather than an array yields no entries.
  EXPECT_TRUE(usage_row_entries(Json::parse(R"({"rows": {}})")).empty());
}

struct ClaudeCase {
  std::string name;
  ApiResult<ClaudeProfile> profile;
  ApiResult<Json> usage;
  bool passed;
  std::string detail;
};

TEST(SelftestChecks, ClaudeCodeLineNamesBothRequests) {
  const ClaudeProfile profile{"u", "lan@example.com", "Lan's Org", "o"};
  const Json usage = Json::parse(R"({"limits": [{"kind": "session", "percent": 61},
                                               {"kind": 7, "percent": 2}],
      "cedar_ember": {"eligible": true, "grants": [{"id": "g", "label": "Quà", "resets_left": 1, "usable_now": true}]}})");
  // On success the detail is email, organisation, rows and gifts joined by " | ", with percents
  // shown to one decimal; the session limit is titled and the limit whose kind is 7 gets an empty
  // title. On failure it is the source, then the profile error and the usage error, each printed
  // as None for a request that succeeded or Some(error).
  const std::vector<ClaudeCase> cases{
      {"both succeed", profile, usage, true,
       R"x(lan@example.com | Lan's Org | ["Phiên 5 giờ 61.0%", " 2.0%"] | gifts=["Quà (usable=true)"])x"},
      {"usage unauthorised", profile, unauthorized_error(), false,
       "file:/h/.claude/.credentials.json: None Some(Unauthorized)"},
      {"both fail", http_error(500, "boom\n"), other_error("Lỗi mạng: x"), false,
       R"(file:/h/.claude/.credentials.json: Some(Http(500, "boom\n")) Some(Other("Lỗi mạng: x")))"},
      {"profile fails alone", other_error("x"), usage, false,
       R"(file:/h/.claude/.credentials.json: Some(Other("x")) None)"},
  };
  for (const auto& c : cases) {
    const CheckResult result =
        claude_code_check("file:/h/.claude/.credentials.json", c.profile, c.usage);
    EXPECT_EQ(result.passed, c.passed) << c.name;
    EXPECT_EQ(result.detail, c.detail) << c.name;
  }
}

TEST(SelftestChecks, CodexLineShowsTheErrorsDisplayText) {
  // A failed usage request reports the source, then the same text api_error_text gives for that
  // error.
  const CheckResult failed = codex_check("file:/h/.codex/auth.json", http_error(403, "no"));
  EXPECT_FALSE(failed.passed);
  EXPECT_EQ(failed.detail, "file:/h/.codex/auth.json: " + api_error_text(http_error(403, "no")));

  // No windows: no rows, so the check fails with the whole detail; no note either.
  const CheckResult empty = codex_check("file:/x", Json::parse(R"({"email": "m@example.com"})"));
  EXPECT_FALSE(empty.passed);
  EXPECT_EQ(empty.detail, "m@example.com | Codex | [] | không có lượt reset");

  // A non-string email becomes empty, and plan_type "pro" becomes "ChatGPT Pro". The 18000-second
  // primary window (5 hours) is titled like the Claude session row, and one row is enough to pass.
  const CheckResult rows = codex_check("file:/x", Json::parse(R"({"email": 5, "plan_type": "pro",
        "rate_limit": {"primary_window": {"used_percent": 27, "limit_window_seconds": 18000}}})"));
  EXPECT_TRUE(rows.passed);
  EXPECT_EQ(rows.detail, R"( | ChatGPT Pro | ["Phiên 5 giờ 27.0%"] | không có lượt reset)");
}

TEST(SelftestChecks, AuthorizeAddress) {
  const std::string client_id = "9d1c250a-e61b-44d9-88ed-5944d1962f5e";
  const std::string real = authorize_url(pkce_new(), "http://localhost:12345/callback",
                                         "https://claude.com/cai/oauth/authorize", client_id);
  const CheckResult passed = auth_url_check(real, client_id);
  EXPECT_TRUE(passed.passed) << real;
  // The detail is the URL cut to its first 130 characters, or the whole URL when it is shorter.
  EXPECT_EQ(passed.detail, real.substr(0, 130));

  const std::string good =
      "https://a/?client_id=9d1c250a&scope=user%3Aprofile&redirect_uri=http%3A%2F%2Flocalhost%"
      "3A12345%2Fcallback";
  EXPECT_TRUE(auth_url_check(good, client_id).passed);
  EXPECT_EQ(auth_url_check(good, client_id).detail, good) << "shorter than 130: whole";
  // Each one fails: a changed client_id digit, a scope other than user:profile, redirect port
  // 12346 instead of 12345, or an extra org:create_api_key scope appended.
  for (const std::string& bad : {
           std::string("https://a/?client_id=9d1c250b&scope=user%3Aprofile&redirect_uri=http%3A%"
                       "2F%2Flocalhost%3A12345%2Fcallback"),
           std::string("https://a/?client_id=9d1c250a&scope=user%3Ainference&redirect_uri=http%3A%"
                       "2F%2Flocalhost%3A12345%2Fcallback"),
           std::string("https://a/?client_id=9d1c250a&scope=user%3Aprofile&redirect_uri=http%3A%"
                       "2F%2Flocalhost%3A12346%2Fcallback"),
           good + "&scope=org%3Acreate_api_key",
       }) {
    EXPECT_FALSE(auth_url_check(bad, client_id).passed) << bad;
  }
}

TEST(SelftestChecks, CallbackOutcome) {
  struct Case {
    std::optional<CallbackOutcome> outcome;
    bool passed;
    std::string detail;
  };
  using C = CallbackOutcome;
  // Only a code that is exactly "SELFTEST" with a state passes; a missing state, a lower-case
  // code, a failure, a cancellation or no outcome all fail. The detail is the optional outcome
  // printed as Some(…) or None.
  for (const auto& [outcome, passed, detail] : std::vector<Case>{
           {C{C::Code{"SELFTEST", "xyz"}}, true,
            R"(Some(Code { code: "SELFTEST", state: Some("xyz") }))"},
           {std::nullopt, false, "None"},
           {C{C::Code{"SELFTEST", std::nullopt}}, false,
            R"(Some(Code { code: "SELFTEST", state: None }))"},
           {C{C::Code{"selftest", "xyz"}}, false,
            R"(Some(Code { code: "selftest", state: Some("xyz") }))"},
           {C{C::Failed{"Claude không trả mã đăng nhập."}}, false,
            R"(Some(Failed("Claude không trả mã đăng nhập.")))"},
           {C{C::Cancelled{}}, false, "Some(Cancelled)"},
       }) {
    const CheckResult result = callback_check(outcome);
    EXPECT_EQ(result.passed, passed) << detail;
    EXPECT_EQ(result.detail, detail);
  }
}

}  // namespace
}  // namespace velmora

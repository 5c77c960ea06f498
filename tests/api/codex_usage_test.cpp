#include "api/codex_usage.hpp"

#include <gtest/gtest.h>

#include "support/api_printers.hpp"
#include "support/loopback_server.hpp"
#include "support/provider_endpoints.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

std::string fixture(const std::string& name) {
  return testing::provider_fixture(name);
}

TEST(CodexUsageRequest, SendsTheCodexHeadersOnly) {
  testing::LoopbackServer server;
  HttpClient client(testing::loopback_endpoints(server));
  AsyncRuntime runtime(1);
  server.answer("/backend-api/codex/usage", 200, fixture("codex_usage.json"));
  const auto usage = testing::run_task(
      runtime, request_codex_usage(client, "at-1", "7c9e6679-7425-40de-944b-e07fc1f90ae7"));
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(*usage, Json::parse(fixture("codex_usage.json")));
  const auto request = server.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/backend-api/codex/usage");
  EXPECT_EQ(request.header("User-Agent"), "codex_cli_rs");
  EXPECT_EQ(request.header_count("User-Agent"), 1u);
  EXPECT_EQ(request.header("Authorization"), "Bearer at-1");
  EXPECT_EQ(request.header("chatgpt-account-id"), "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  EXPECT_EQ(request.header_count("anthropic-beta"), 0u);
}

TEST(CodexUsageRequest, AnAccountIdThatCannotBeAHeaderFailsBeforeSending) {
  testing::LoopbackServer server;
  HttpClient client(testing::loopback_endpoints(server));
  AsyncRuntime runtime(1);
  const auto usage =
      testing::run_task(runtime, request_codex_usage(client, "at-1", "acct\nX-Evil: 1"));
  ASSERT_FALSE(usage.ok());
  EXPECT_EQ(api_error_text(usage.error()).rfind("Lỗi mạng: ", 0), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST(CodexUsageView, RealAnswer) {
  const Json usage = Json::parse(fixture("codex_usage.json"));
  EXPECT_EQ(
      to_compact(read_codex_usage(usage)),
      R"({"gifts":[],"juniper":false,"note":"🎟️ Còn 2 lượt reset giới hạn tự động",)"
      R"("plan":"ChatGPT Plus","rows":[)"
      R"({"percent":27.0,"resets_at":1765580000,"title":"Phiên 5 giờ","window_secs":18000},)"
      R"({"percent":4.0,"resets_at":1766130000,"title":"Tuần","window_secs":604800}],)"
      R"("session_percent":27.0})");
  EXPECT_EQ(codex_account_id(usage), "codex:7c9e6679-7425-40de-944b-e07fc1f90ae7");
}

struct RowsCase {
  const char* name;
  const char* usage;
  const char* expected_rows;
  double session_percent;
};

class CodexRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(CodexRowsTest, Rows) {
  const auto& c = GetParam();
  const Json view = read_codex_usage(Json::parse(c.usage));
  EXPECT_EQ(to_compact(view["rows"]), c.expected_rows);
  EXPECT_EQ(view["session_percent"].get<double>(), c.session_percent);
  EXPECT_TRUE(view["session_percent"].is_number_float());
}

INSTANTIATE_TEST_SUITE_P(
    Edges, CodexRowsTest,
    ::testing::Values(
        RowsCase{"NoRateLimit", "{}", "[]", 0.0},
        RowsCase{"RateLimitNotAnObject", R"({"rate_limit":[{"used_percent":3}]})", "[]", 0.0},
        RowsCase{
            "NullPrimaryLeavesTheWeek",
            R"({"rate_limit":{"primary_window":null,"secondary_window":{"used_percent":61.5}}})",
            R"([{"percent":61.5,"resets_at":null,"title":"Tuần","window_secs":604800}])", 61.5},
        RowsCase{
            "FractionalResetIsNull",
            R"({"rate_limit":{"primary_window":{"reset_at":1765580000.5,"used_percent":"9"}}})",
            R"([{"percent":0.0,"resets_at":null,"title":"Phiên 5 giờ","window_secs":18000}])", 0.0},
        RowsCase{
            "NegativeValuesKept",
            R"({"rate_limit":{"primary_window":{"reset_at":-3,"limit_window_seconds":-60,"used_percent":-1}}})",
            R"([{"percent":-1.0,"resets_at":-3,"title":"Phiên 5 giờ","window_secs":-60}])", -1.0},
        RowsCase{"FractionalWindowTakesTheDefault",
                 R"({"rate_limit":{"secondary_window":{"limit_window_seconds":3600.0}}})",
                 R"([{"percent":0.0,"resets_at":null,"title":"Tuần","window_secs":604800}])", 0.0},
        RowsCase{"ResetBeyond64Bits",
                 R"({"rate_limit":{"primary_window":{"reset_at":18446744073709551615}}})",
                 R"([{"percent":0.0,"resets_at":null,"title":"Phiên 5 giờ","window_secs":18000}])",
                 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
  const char* name;
  const char* usage;
  const char* expected;
};

class CodexNoteTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CodexNoteTest, Note) {
  const auto& c = GetParam();
  EXPECT_EQ(to_compact(read_codex_usage(Json::parse(c.usage))["note"]), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CodexNoteTest,
    ::testing::Values(
        TextCase{"Three", R"({"rate_limit_reset_credits":{"available_count":3}})",
                 "\"\xF0\x9F\x8E\x9F\xEF\xB8\x8F Còn 3 lượt reset giới hạn tự động\""},
        TextCase{"Zero", R"({"rate_limit_reset_credits":{"available_count":0}})", "null"},
        TextCase{"Negative", R"({"rate_limit_reset_credits":{"available_count":-1}})", "null"},
        TextCase{"Fraction", R"({"rate_limit_reset_credits":{"available_count":2.5}})", "null"},
        TextCase{"Beyond64Bits",
                 R"({"rate_limit_reset_credits":{"available_count":9223372036854775808}})", "null"},
        TextCase{"Missing", "{}", "null"}),
    [](const auto& info) { return std::string(info.param.name); });

class CodexPlanTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CodexPlanTest, Label) {
  const auto& c = GetParam();
  const Json usage = Json::parse(c.usage);
  EXPECT_EQ(codex_plan_label(usage), c.expected);
  EXPECT_EQ(read_codex_usage(usage)["plan"], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, CodexPlanTest,
    ::testing::Values(TextCase{"Plus", R"({"plan_type":"plus"})", "ChatGPT Plus"},
                      TextCase{"Pro", R"({"plan_type":"pro"})", "ChatGPT Pro"},
                      TextCase{"AlreadyUpper", R"({"plan_type":"Team"})", "ChatGPT Team"},
                      TextCase{"RestUnchanged", R"({"plan_type":"eDU_x"})", "ChatGPT EDU_x"},
                      TextCase{"FullMapping", R"({"plan_type":"ßeta"})", "ChatGPT SSeta"},
                      TextCase{"NonAscii", R"({"plan_type":"ưu đãi"})", "ChatGPT Ưu đãi"},
                      TextCase{"Empty", R"({"plan_type":""})", "Codex"},
                      TextCase{"Number", R"({"plan_type":5})", "Codex"},
                      TextCase{"Missing", "{}", "Codex"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodexAccountId, PrefixesTheAnswersAccountId) {
  EXPECT_EQ(codex_account_id(Json::parse(R"({"account_id":"abc"})")), "codex:abc");
  EXPECT_EQ(codex_account_id(Json::parse(R"({"account_id":12})")), "codex:");
  EXPECT_EQ(codex_account_id(Json::object()), "codex:");
}

}  // namespace
}  // namespace velmora

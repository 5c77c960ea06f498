#include "api/send_and_read_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/api_printers.hpp"
#include "support/loopback_server.hpp"
#include "support/provider_endpoints.hpp"
#include "support/run_task.hpp"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackServer;
using ::testing::StartsWith;

class SendAndReadJsonTest : public ::testing::Test {
 protected:
  ApiResult<Json> get(const std::string& path, const HttpClient& client) {
    HttpRequest request;
    request.url = server_.url(path);
    return testing::run_task(runtime_, send_and_read_json(client, std::move(request)));
  }
  ApiResult<Json> get(const std::string& path) { return get(path, client_); }

  std::string error_text(const ApiResult<Json>& result) {
    EXPECT_FALSE(result.ok());
    return result.ok() ? std::string() : api_error_text(result.error());
  }

  LoopbackServer server_;
  HttpClient client_{testing::loopback_endpoints(server_)};
  AsyncRuntime runtime_{2};
};

TEST_F(SendAndReadJsonTest, ReadsTheJsonValueOfASuccessfulAnswer) {
  server_.answer("/ok", 200, " {\"a\": [1, 2.5, \"ba\xCC\x81\"]}\n");
  server_.answer("/created", 201, "[]");
  const auto ok = get("/ok");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, Json::parse("{\"a\":[1,2.5,\"ba\xCC\x81\"]}"));
  const auto created = get("/created");
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(*created, Json::array());
}

TEST_F(SendAndReadJsonTest, SendsTheDefaultUserAgentAndNoBodyOnGet) {
  server_.answer("/ok", 200, "{}");
  ASSERT_TRUE(get("/ok").ok());
  const auto request = server_.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("User-Agent"), "claude-cli/2.1.337 (external, cli)");
  EXPECT_EQ(request.header_count("User-Agent"), 1u);
  EXPECT_EQ(request.body, "");
}

struct FailureCase {
  const char* name;
  int status;
  std::string body;
  std::string expected_text;
};

class AnswerClassTest : public SendAndReadJsonTest,
                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AnswerClassTest, GivesTheDisplayText) {
  const auto& c = GetParam();
  server_.answer("/x", c.status, c.body, "text/plain");
  EXPECT_EQ(error_text(get("/x")), c.expected_text);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, AnswerClassTest,
    ::testing::Values(
        FailureCase{"Unauthorized", 401, R"({"error":"ok really"})",
                    "Phiên đăng nhập hết hiệu lực, hãy xóa và đăng nhập lại tài khoản này."},
        FailureCase{"Forbidden", 403, R"({"error":"forbidden"})",
                    R"(Lỗi HTTP 403: {"error":"forbidden"})"},
        FailureCase{"RateLimited", 429, "slow down",
                    "Đang bị giới hạn tần suất hỏi hạn mức (không phải anh hết quota). App sẽ tự "
                    "thử lại."},
        FailureCase{"ServerErrorWithoutBody", 500, "", "Lỗi HTTP 500: "},
        FailureCase{"NotUtf8", 502,
                    "a\xFF\xFE"
                    "b\xE2\x82",
                    "Lỗi HTTP 502: a\uFFFD\uFFFDb\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendAndReadJsonTest, KeepsStatusAndBodyOfAnHttpError) {
  server_.answer("/x", 503, "down\xFF");
  const auto result = get("/x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), http_error(503, "down\uFFFD"));
}

TEST_F(SendAndReadJsonTest, AnUnreadableSuccessIsAnUnreadableAnswer) {
  server_.answer("/empty", 200, "");
  server_.answer("/html", 200, "<!doctype html><html><body>hi</body></html>", "text/html");
  server_.answer("/trailing", 200, "{\"a\":1} {\"b\":2}");
  server_.handle("/no-content",
                 [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
  for (const char* path : {"/empty", "/html", "/trailing", "/no-content"}) {
    SCOPED_TRACE(path);
    const std::string text = error_text(get(path));
    EXPECT_THAT(text, StartsWith("Phản hồi không đọc được: "));
    EXPECT_THAT(text, HasSubstr(" at line 1 column "));
  }
  EXPECT_THAT(error_text(get("/empty")), ::testing::EndsWith("at line 1 column 0"));
}

TEST_F(SendAndReadJsonTest, A401WhoseBodyCannotBeReadIsANetworkError) {
  server_.answer_truncated("/x", 401, 100, 10);
  const std::string text = error_text(get("/x"));
  EXPECT_THAT(text, StartsWith("Lỗi mạng: error decoding response body"));
  EXPECT_THAT(text, HasSubstr(server_.url("/x")));
}

TEST_F(SendAndReadJsonTest, ARefusedConnectionNamesTheUrl) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testing::refused_loopback_port()) + "/api/x";
  HttpRequest request;
  request.url = url;
  const std::string text =
      error_text(testing::run_task(runtime_, send_and_read_json(client_, request)));
  EXPECT_THAT(text, StartsWith("Lỗi mạng: error sending request for url (" + url + "): "));
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST_F(SendAndReadJsonTest, ABodyTrickledPastTheLimitIsANetworkError) {
  HttpClient quick(testing::loopback_endpoints(server_), std::chrono::seconds(1));
  server_.answer_trickled("/slow", std::chrono::milliseconds(100), std::chrono::seconds(4));
  const std::string text = error_text(get("/slow", quick));
  EXPECT_THAT(text, StartsWith("Lỗi mạng: error decoding response body for url (" +
                               server_.url("/slow") + "): "));
}

TEST_F(SendAndReadJsonTest, AnAnswerThatNeverComesIsANetworkError) {
  HttpClient quick(testing::loopback_endpoints(server_), std::chrono::seconds(1));
  std::atomic<bool> release{false};
  server_.handle("/silent", [&release](const httplib::Request&, httplib::Response& r) {
    for (int i = 0; i < 40 && !release; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.set_content("{}", "application/json");
  });
  const std::string text = error_text(get("/silent", quick));
  release = true;
  EXPECT_THAT(text, StartsWith("Lỗi mạng: error sending request for url ("));
}

TEST_F(SendAndReadJsonTest, FollowsRedirects) {
  server_.handle(
      "/old", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/new", 302); });
  server_.answer("/new", 200, R"({"moved":true})");
  const auto result = get("/old");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, Json::parse(R"({"moved":true})"));
}

TEST_F(SendAndReadJsonTest, ARedirectWithoutATargetIsAnHttpError) {
  server_.answer("/nowhere", 302, "gone");
  const auto result = get("/nowhere");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), http_error(302, "gone"));
}

TEST_F(SendAndReadJsonTest, AHeaderValueWithALineBreakOrNulIsNeverSent) {
  for (const std::string& value :
       {std::string("tok\r\nX-Injected: 1"), std::string("tok\nX: 1"), std::string("tok\0x", 5)}) {
    HttpRequest request;
    request.url = server_.url("/x");
    request.headers.emplace_back("Authorization", "Bearer " + value);
    const std::string text =
        error_text(testing::run_task(runtime_, send_and_read_json(client_, request)));
    EXPECT_THAT(text, StartsWith("Lỗi mạng: "));
    EXPECT_EQ(text.find("tok"), std::string::npos) << "the token must not show: " << text;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SendAndReadJsonTest, ServesManyTasksAtOnce) {
  server_.answer("/ok", 200, R"({"n":1})");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        HttpRequest request;
        request.url = server_.url("/ok");
        if (read_json_answer(client_.perform(request)).ok()) {
          ++good;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(good, 40);
}

}  // namespace
}  // namespace velmora

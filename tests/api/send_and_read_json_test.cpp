#include "api/send_and_read_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "api/token_requests.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "support/api_printers.hpp"
#include "support/loopback_listener.hpp"
#include "support/loopback_server.hpp"
#include "support/provider_endpoints.hpp"
#include "support/run_task.hpp"
#include "support/secret_pieces.hpp"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using testing::longest_piece;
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

// Provider requests still follow redirects; libcurl sends the bearer token on only while the
// scheme, host and port stay those of the first request.
TEST_F(SendAndReadJsonTest, ARedirectElsewhereCarriesNoBearerToken) {
  LoopbackServer elsewhere;
  // Closed after each answer, so that the server ends without waiting on a kept connection.
  elsewhere.handle("/usage", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Connection", "close");
    response.set_content("{}", "application/json");
  });
  server_.answer("/usage", 200, "{}");
  const std::vector<std::string> targets{
      elsewhere.url("/usage"),                                            // another port
      "http://localhost:" + std::to_string(elsewhere.port()) + "/usage",  // another host name
      "/usage",                                                           // the same server
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    server_.handle("/old", [&target](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(target, 307);
    });
    HttpRequest request;
    request.url = server_.url("/old");
    request.headers.emplace_back("Authorization", "Bearer sk-ant-oat01-own-access");
    EXPECT_TRUE(testing::run_task(runtime_, send_and_read_json(client_, request)).ok());
  }
  const auto forwarded = elsewhere.requests();
  ASSERT_EQ(forwarded.size(), 2U);
  for (const auto& request : forwarded) {
    EXPECT_EQ(request.header_count("Authorization"), 0U);
  }
  EXPECT_EQ(server_.last_request().path, "/usage");
  EXPECT_EQ(server_.last_request().header("Authorization"), "Bearer sk-ant-oat01-own-access");
}

TEST_F(SendAndReadJsonTest, ARedirectWithoutATargetIsAnHttpError) {
  server_.answer("/nowhere", 302, "gone");
  const auto result = get("/nowhere");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), http_error(302, "gone"));
}

TEST_F(SendAndReadJsonTest, AHeaderValueWithALineBreakOrNulIsNeverSent) {
  for (const std::string& value :
       {std::string("tok\r\nX-Injected: 1"), std::string("tok\nX: 1"), std::string("tok\0x", 5),
        std::string("tok\x01x"), std::string("tok\x1Fx"), std::string("tok\x7Fx")}) {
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

// The request exactly as it came to a one-shot raw server, which answers it with "{}".
std::string raw_request_of(const HttpClient& client, AsyncRuntime& runtime, HttpRequest request) {
  const testing::LoopbackListener listener;
  request.url = listener.url("/x");
  auto served = std::async(std::launch::async, [&listener] {
    UniqueFd connection(::accept(listener.fd(), nullptr, nullptr));
    std::string text;
    char chunk[4096];
    while (text.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection.get(), chunk, sizeof chunk, 0);
      if (n <= 0) {
        break;
      }
      text.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    (void)::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    return text;
  });
  EXPECT_TRUE(testing::run_task(runtime, send_and_read_json(client, std::move(request))).ok());
  return served.get();
}

TEST_F(SendAndReadJsonTest, ATabAndAnEmptyValueAreSentAsGiven) {
  HttpRequest request;
  request.headers = {{"X-Tab", "a\tb"}, {"ChatGPT-Account-Id", ""}};
  const std::string sent = raw_request_of(client_, runtime_, std::move(request));
  EXPECT_THAT(sent, HasSubstr("\r\nX-Tab: a\tb\r\n"));
  EXPECT_THAT(sent, HasSubstr("\r\nChatGPT-Account-Id:\r\n"));
}

TEST_F(SendAndReadJsonTest, AnAnswerOverTheLimitIsUnreadableWithoutBeingReadWhole) {
  const std::string big(HttpRequest::kMaxAnswerBytes + 1, ' ');
  server_.answer("/declared", 200, big);
  // Without a declared length the limit is found while the body comes.
  server_.answer_chunked("/chunked", 200, big);
  server_.answer("/at-limit", 200, std::string(HttpRequest::kMaxAnswerBytes - 2, ' ') + "{}");
  for (const char* path : {"/declared", "/chunked"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_text(get(path)), "Phản hồi không đọc được: the answer is longer than 8 MiB");
  }
  EXPECT_TRUE(get("/at-limit").ok());
}

// Only a 2xx body must be read whole: a longer answer of any other status is judged by its status,
// so a 401 still asks for a new token and a 429 still backs off.
TEST_F(SendAndReadJsonTest, AnAnswerOverTheLimitIsJudgedByItsStatusFirst) {
  const std::string big = "{\"error\":\"" + std::string(9 << 20, 'x') + "\"}";
  const std::string shown_body = "{\"error\":\"" + std::string(150, 'x');
  const struct {
    int status;
    ApiError error;
    std::string text;
  } cases[] = {
      {401, unauthorized_error(), api_error_text(unauthorized_error())},
      {429, http_error(429, ""), api_error_text(http_error(429, ""))},
      {403, http_error(403, ""), "Lỗi HTTP 403: " + shown_body},
  };
  for (const auto& c : cases) {
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(std::to_string(c.status) + (chunked ? " chunked" : " with its length"));
      const std::string path = "/" + std::to_string(c.status) + (chunked ? "/chunked" : "");
      if (chunked) {
        server_.answer_chunked(path, c.status, big);
      } else {
        server_.answer(path, c.status, big);
      }
      const auto result = get(path);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().is_unauthorized(), c.error.is_unauthorized());
      EXPECT_EQ(result.error().http_status(), c.error.http_status());
      EXPECT_EQ(api_error_text(result.error()), c.text);
    }
  }
}

TEST_F(SendAndReadJsonTest, UnreadableTextsAreValidUtf8WithoutLibraryPrefixes) {
  server_.answer("/overflow", 200, "1e400");
  server_.answer("/cut", 200, "[\"a\xE1\xBA");
  server_.answer("/bad-literal", 200, "tru\xC3\xA9");
  for (const char* path : {"/overflow", "/cut", "/bad-literal"}) {
    SCOPED_TRACE(path);
    const std::string text = error_text(get(path));
    EXPECT_THAT(text, StartsWith("Phản hồi không đọc được: "));
    EXPECT_EQ(text.find("[json.exception"), std::string::npos) << text;
    EXPECT_TRUE(is_valid_utf8(text)) << text;
  }
  EXPECT_EQ(error_text(get("/overflow")),
            "Phản hồi không đọc được: number out of range at line 1 column 5");
}

TEST_F(SendAndReadJsonTest, AnAnswerOfMegabytesBeforeItsFaultGivesAShortText) {
  server_.answer("/number", 200, std::string(4 << 20, '7'));
  server_.answer("/string", 200, "{\"a\":\"" + std::string(4 << 20, 'a') + "\x01\"}");
  for (const char* path : {"/number", "/string"}) {
    SCOPED_TRACE(path);
    const std::string text = error_text(get(path));
    EXPECT_THAT(text, StartsWith("Phản hồi không đọc được: "));
    EXPECT_THAT(text, HasSubstr(" at line 1 column "));
    EXPECT_LT(text.size(), 300U);
  }
}

TEST_F(SendAndReadJsonTest, AnErrorNeverShowsTheTokensTheRequestCarried) {
  const auto echo = [](const httplib::Request& request, httplib::Response& response) {
    response.status = 400;
    response.set_content(request.get_header_value("Authorization") + " " + request.body,
                         "text/plain");
  };
  server_.handle("/echo", echo);
  server_.handle("/v1/oauth/token", echo);
  HttpRequest request;
  request.url = server_.url("/echo");
  request.headers.emplace_back("Authorization", "Bearer sk-ant-oat01-own-access");
  const auto usage = testing::run_task(runtime_, send_and_read_json(client_, request));
  EXPECT_EQ(error_text(usage), "Lỗi HTTP 400: Bearer \u2026 ");
  const auto refresh =
      testing::run_task(runtime_, send_refresh_request(client_, "sk-ant-ort01-own-refresh"));
  const std::string text = error_text(refresh);
  EXPECT_THAT(text, HasSubstr("\"refresh_token\":\"\u2026\""));
  EXPECT_EQ(text.find("own-refresh"), std::string::npos) << text;
  EXPECT_EQ(api_error_debug(refresh.error()).find("own-refresh"), std::string::npos);
}

// A server that echoes the bearer token less its last 4 bytes and breaks off: the JSON reader's
// text names only the fault, and an error body is shown without the token.
TEST_F(SendAndReadJsonTest, AnAnswerThatEchoesATokenCutShortShowsNoneOfIt) {
  const std::string token = "sk-ant-oat01-Q7vXk2LmN9pR4sT6uW8yZ1aB3cD5eF7gH9jK2mN4pQ6rS8tU0vW2xY4";
  ASSERT_EQ(token.size(), 68U);
  const auto echo_cut = [](int status) {
    return [status](const httplib::Request& request, httplib::Response& response) {
      const std::string bearer = request.get_header_value("Authorization").substr(7);
      response.status = status;
      response.set_content("{\"echo\":\"" + bearer.substr(0, bearer.size() - 4), "text/plain");
    };
  };
  server_.handle("/ok", echo_cut(200));
  server_.handle("/forbidden", echo_cut(403));
  const struct {
    const char* path;
    std::string card;
  } cases[] = {
      {"/ok", "Phản hồi không đọc được: EOF while parsing a string at line 1 column 73"},
      {"/forbidden", "Lỗi HTTP 403: {\"echo\":\"\u2026"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = server_.url(c.path);
    request.headers.emplace_back("Authorization", "Bearer " + token);
    const auto result = testing::run_task(runtime_, send_and_read_json(client_, request));
    EXPECT_EQ(error_text(result), c.card);
    if (!result.ok()) {
      const std::string report = api_error_debug(result.error());
      EXPECT_LT(longest_piece(report, token), 12U) << report;
    }
  }
}

// A successful answer's texts reach cards too (a claim's reason, a gift's label): they hide the
// tokens the request carried as an error's text does. A token answer is the exception: its texts
// are the tokens themselves, a refresh token that was not rotated included.
TEST_F(SendAndReadJsonTest, TheTextsOfAnAnswerNeverShowTheTokensTheRequestCarried) {
  const std::string token = "sk-ant-oat01-Q7vXk2LmN9pR4sT6uW8yZ1aB3cD5";
  server_.handle("/echo", [](const httplib::Request& request, httplib::Response& response) {
    const std::string bearer = request.get_header_value("Authorization").substr(7);
    response.set_content(Json{{"reason", "token " + bearer + " has no access"},
                              {"grants", {{{"label", bearer.substr(3, 20)}, {"left", 2}}}},
                              {"kind", "session"}}
                             .dump(),
                         "application/json");
  });
  HttpRequest request;
  request.url = server_.url("/echo");
  request.headers.emplace_back("Authorization", "Bearer " + token);
  const auto echoed = testing::run_task(runtime_, send_and_read_json(client_, request));
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(*echoed, Json::parse(R"({"reason":"token \u2026 has no access",
                                     "grants":[{"label":"\u2026","left":2}],
                                     "kind":"session"})"));

  const std::string refresh = "sk-ant-ort01-own-refresh";
  const Json tokens{{"access_token", "sk-ant-oat01-new-access"}, {"refresh_token", refresh}};
  server_.answer("/v1/oauth/token", 200, tokens.dump());
  const auto answer = testing::run_task(runtime_, send_refresh_request(client_, refresh));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, tokens);
}

Task<> send_ignoring(const HttpClient& client, std::string url, std::atomic<int>& ended) {
  HttpRequest request;
  request.url = std::move(url);
  (void)co_await send_and_read_json(client, std::move(request));
  ++ended;
}

TEST(SendWhileProvidersHangTest, HangingRequestsHoldNoWorker) {
  testing::LoopbackListener provider;
  const HttpClient client;
  std::atomic<int> ended{0};
  AsyncRuntime runtime(4);
  for (int i = 0; i < 8; ++i) {
    runtime.spawn(send_ignoring(client, provider.url("/api/oauth/usage"), ended));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Were the requests holding the four workers, this task would not run for 25 s.
  auto done = std::async(std::launch::async,
                         [&runtime] { return runtime.run([]() -> Task<int> { co_return 7; }()); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(done.get(), 7);
  EXPECT_EQ(ended, 0);
}

TEST(SendWhileProvidersHangTest, EndingTheRuntimeDropsRequestsInFlight) {
  testing::LoopbackListener provider;
  const HttpClient client;
  std::atomic<int> ended{0};
  auto runtime = std::make_unique<AsyncRuntime>(2);
  for (int i = 0; i < 8; ++i) {
    runtime->spawn(send_ignoring(client, provider.url("/api/oauth/usage"), ended));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto gone = std::async(std::launch::async, [&runtime] { runtime.reset(); });
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the runtime waited for the provider's 25 s limit";
  EXPECT_EQ(ended, 0);  // dropped, never completed with a made-up failure
  // The client serves the next runtime as before.
  LoopbackServer server;
  server.answer("/ok", 200, "{}");
  AsyncRuntime next(1);
  HttpRequest request;
  request.url = server.url("/ok");
  EXPECT_TRUE(testing::run_task(next, send_and_read_json(client, request)).ok());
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
        if (read_json_answer(testing::run_task(runtime_, client_.send(request))).ok()) {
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

/*
 * Checks run_curl_request against a local loopback server. The fixture's run executes a request on
 * a one-thread runtime and fails the test if the task itself returned an error. The cases cover
 * the headers and body as sent, body size limits along with the per-piece callback, redirect
 * protocol filtering, and how failures are reported.
 */
#include "base/curl_request.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/loopback_server.hpp"
#include "support/run_task.hpp"

namespace velmora {
namespace {

using testing::LoopbackServer;

class CurlRequestTest : public ::testing::Test {
 protected:
  // Returns an empty CurlAnswer when the task fails, so the caller's checks fail instead of
  // reading an absent value.
  CurlAnswer run(CurlRequest request) {
    auto answer = testing::run_task(runtime_, run_curl_request(std::move(request)));
    EXPECT_TRUE(answer.ok());
    return answer ? std::move(answer).value() : CurlAnswer{};
  }

  LoopbackServer server_;
  AsyncRuntime runtime_{1};
};

TEST_F(CurlRequestTest, SendsTheHeadersBodyAndUserAgentAsGiven) {
  server_.answer("/post", 201, R"({"ok":true})");
  CurlRequest request;
  request.url = server_.url("/post");
  request.post = true;
  request.body = "a=1&b=2";
  request.headers = {{"X-Kept", "value"}};
  request.user_agent = "probe/1";
  request.max_body_bytes = 1024;

  const CurlAnswer answer = run(std::move(request));

  EXPECT_EQ(answer.code, CURLE_OK);
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, R"({"ok":true})");
  const auto sent = server_.last_request();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "a=1&b=2");
  EXPECT_EQ(sent.header("X-Kept"), "value");
  EXPECT_EQ(sent.header("User-Agent"), "probe/1");
  // The POST body goes out without an Expect header.
  EXPECT_EQ(sent.header_count("Expect"), 0u);
}

// A request that names no limit takes the whole body.
TEST_F(CurlRequestTest, ReadsAWholeBodyWhenNoLimitIsGiven) {
  // Unlike the other cases, no max_body_bytes is set here, so the whole 64 KiB must arrive.
  const std::string body(64 * 1024, 'x');
  server_.answer("/big", 200, body);
  CurlRequest request;
  request.url = server_.url("/big");

  const CurlAnswer answer = run(std::move(request));

  EXPECT_EQ(answer.code, CURLE_OK);
  EXPECT_FALSE(answer.too_long);
  EXPECT_EQ(answer.body, body);
}

// The limit holds for an announced length and for a body that only turns out too long, and a
// body within it is heard piece by piece. Of an answer that is no success the start is kept, with
// its status.
TEST_F(CurlRequestTest, KeepsTheBodyWithinItsLimit) {
  // With a limit of 10, /ten sits exactly at the limit, /eleven is one byte over and /forbidden is
  // over with a 403.
  server_.answer("/ten", 200, std::string(10, 'x'));
  server_.answer("/eleven", 200, std::string(11, 'x'));
  server_.answer("/forbidden", 403, std::string(11, 'x'));
  // Sends 12 bytes in two chunks without an announced length, so the overflow shows only during
  // the transfer.
  server_.handle("/chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      sink.write("123456", 6);
      sink.write("789012", 6);
      sink.done();
      return true;
    });
  });
  const struct {
    const char* path;
    bool too_long;
    long status;
    std::string kept;  // checked where the answer is usable
  } cases[] = {{"/ten", false, 200, std::string(10, 'x')},
               {"/eleven", true, 200, ""},
               {"/chunked", true, 200, ""},
               {"/forbidden", true, 403, std::string(10, 'x')}};
  for (const auto& c : cases) {
    std::size_t heard = 0;
    CurlRequest request;
    request.url = server_.url(c.path);
    request.max_body_bytes = 10;
    request.on_piece = [&heard](std::size_t size) { heard += size; };
    const CurlAnswer answer = run(std::move(request));
    EXPECT_EQ(answer.too_long, c.too_long) << c.path;
    // A body over the limit makes the transfer code something other than CURLE_OK.
    EXPECT_EQ(answer.code == CURLE_OK, !c.too_long) << c.path;
    // on_piece sees only the bytes that were kept, so its running total matches the body size: 10
    // for /forbidden and 0 for the oversized successes.
    EXPECT_EQ(heard, answer.body.size()) << c.path;
    EXPECT_EQ(answer.status, c.status) << c.path;
    // A kept prefix counts as usable only for the non-success answer. Oversized successes are
    // unusable.
    EXPECT_EQ(answer.too_long_to_use(), c.kept.empty()) << c.path;
    if (!c.kept.empty()) {
      EXPECT_EQ(answer.body, c.kept) << c.path;
    }
  }
}

TEST_F(CurlRequestTest, FollowsRedirectsOnlyToTheAllowedProtocols) {
  server_.handle("/moved", [this](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server_.url("/here"));
  });
  server_.answer("/here", 200, "arrived");
  const struct {
    const char* redirect_protocols;
    bool arrives;
  } cases[] = {{"http,https", true}, {"https", false}};
  for (const auto& c : cases) {
    CurlRequest request;
    request.url = server_.url("/moved");
    request.redirect_protocols = c.redirect_protocols;
    request.max_body_bytes = 1024;
    const CurlAnswer answer = run(std::move(request));
    EXPECT_EQ(answer.code == CURLE_OK, c.arrives) << c.redirect_protocols;
    EXPECT_EQ(answer.body, c.arrives ? "arrived" : "") << c.redirect_protocols;
    EXPECT_EQ(answer.error_text.empty(), c.arrives) << c.redirect_protocols;
  }
}

// A failure says whether the answer's headers had come, and carries curl's own description.
TEST_F(CurlRequestTest, TellsWhereATransferFailed) {
  // The cut answer fails after its headers have arrived, while the refused port fails before any
  // headers arrive.
  server_.answer_truncated("/cut", 200, 100, 10);
  const struct {
    std::string url;
    bool headers_complete;
  } cases[] = {
      {server_.url("/cut"), true},
      {"http://127.0.0.1:" + std::to_string(testing::refused_loopback_port()) + "/", false}};
  for (const auto& c : cases) {
    CurlRequest request;
    request.url = c.url;
    request.max_body_bytes = 1024;
    const CurlAnswer answer = run(std::move(request));
    EXPECT_NE(answer.code, CURLE_OK) << c.url;
    EXPECT_EQ(answer.headers_complete, c.headers_complete) << c.url;
    EXPECT_FALSE(answer.error_text.empty()) << c.url;
  }
}

}  // namespace
}  // namespace velmora

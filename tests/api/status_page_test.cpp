/*
 * Checks that fetch_status turns a status page served by a local loopback server into a
 * ProviderStatus, and that read_status_page falls back field by field. The fixture's fetch
 * registers a canned answer on the server and then runs fetch_status to completion on a one-thread
 * runtime. Afterwards the server's last request can be inspected.
 */
#include "api/status_page.hpp"

#include <gtest/gtest.h>

#include "support/api_printers.hpp"
#include "support/loopback_server.hpp"
#include "support/provider_endpoints.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

class FetchStatusTest : public ::testing::Test {
 protected:
  // The answer must be registered before run, because the request is made inside run and would
  // otherwise find no route.
  ProviderStatus fetch(const std::string& path, int status, const std::string& body) {
    server_.answer(path, status, body);
    return runtime_.run(fetch_status(client_, server_.url(path)));
  }

  testing::LoopbackServer server_;
  // server_ is declared before client_, so it is already constructed when its endpoints are read
  // here.
  HttpClient client_{testing::loopback_endpoints(server_)};
  AsyncRuntime runtime_{1};
};

TEST_F(FetchStatusTest, ReadsARealPageWithoutAuthorization) {
  EXPECT_EQ(fetch("/claude-status/api/v2/status.json", 200,
                  testing::provider_fixture("status_page.json")),
            (ProviderStatus{"minor", "Partially Degraded Service"}));
  const auto request = server_.last_request();
  EXPECT_EQ(request.method, "GET");
  // The status page is fetched with neither an Authorization header nor the beta header.
  EXPECT_EQ(request.header_count("Authorization"), 0u);
  EXPECT_EQ(request.header_count("anthropic-beta"), 0u);
}

TEST_F(FetchStatusTest, AnyFailureIsUnknown) {
  // Every kind of failure gives this same pair: a bad status, a bad body or a refused connection.
  const ProviderStatus unavailable{"unknown", "Không lấy được trạng thái"};
  // A non-success status counts as a failure even when its body would parse.
  EXPECT_EQ(fetch("/a", 503, R"({"status":{"indicator":"major"}})"), unavailable);
  EXPECT_EQ(fetch("/b", 401, "{}"), unavailable);
  EXPECT_EQ(fetch("/c", 200, "<html>"), unavailable);
  EXPECT_EQ(runtime_.run(fetch_status(
                client_, "http://127.0.0.1:" + std::to_string(testing::refused_loopback_port()))),
            unavailable);
}

// Each field falls back on its own. An indicator that is missing or not a string becomes
// "unknown", while an empty string is kept. A description that is missing or null becomes empty. A
// status that is no object gives both fallbacks.
TEST(ReadStatusPage, FallsBackPerField) {
  EXPECT_EQ(read_status_page(Json::parse(R"({"page":{}})")), (ProviderStatus{"unknown", ""}));
  EXPECT_EQ(read_status_page(Json::parse(R"({"status":{"indicator":"","description":"Ok"}})")),
            (ProviderStatus{"", "Ok"}));
  EXPECT_EQ(read_status_page(Json::parse(R"({"status":{"indicator":2,"description":"All good"}})")),
            (ProviderStatus{"unknown", "All good"}));
  EXPECT_EQ(read_status_page(Json::parse(R"({"status":{"indicator":"none","description":null}})")),
            (ProviderStatus{"none", ""}));
  EXPECT_EQ(read_status_page(Json::parse(R"({"status":"none"})")), (ProviderStatus{"unknown", ""}));
}

}  // namespace
}  // namespace velmora

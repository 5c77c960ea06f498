#include "bundle/page_server.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "bundle/bundle.hpp"

namespace velmora {
namespace {

class PageServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = build_bundle(embedded_web_files());
    ASSERT_TRUE(built.ok()) << built.error().text;
    bundle_ = new Bundle(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete bundle_;
    bundle_ = nullptr;
  }

  static PageResponse serve(std::string_view path) {
    auto response = serve_page(*bundle_, path);
    EXPECT_TRUE(response.ok()) << path << ": " << response.error().text;
    return response.ok() ? *response : PageResponse{};
  }

  static std::string file(std::string_view key) { return asset_get(bundle_->assets, key).value(); }

  static Bundle* bundle_;
};

Bundle* PageServerTest::bundle_ = nullptr;

std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

// The sources of one directive of a policy header, or none when it is not there.
std::optional<std::vector<std::string>> directive_sources(std::string_view policy,
                                                          std::string_view name) {
  while (!policy.empty()) {
    const auto end = policy.find(';');
    std::string_view directive = policy.substr(0, end);
    policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
    std::vector<std::string> tokens;
    while (!directive.empty()) {
      const auto start = directive.find_first_not_of(' ');
      if (start == std::string_view::npos) {
        break;
      }
      directive.remove_prefix(start);
      const auto stop = directive.find(' ');
      tokens.emplace_back(directive.substr(0, stop));
      directive = stop == std::string_view::npos ? std::string_view{} : directive.substr(stop);
    }
    if (!tokens.empty() && tokens.front() == name) {
      return std::vector<std::string>(tokens.begin() + 1, tokens.end());
    }
  }
  return std::nullopt;
}

struct PathCase {
  std::string request;
  std::string served_key;
  std::string mime_type;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << '"' << c.request << '"';
}

class PagePathTest : public PageServerTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PagePathTest, ServesTheFileTheRulesPick) {
  const PathCase& c = GetParam();
  const PageResponse response = serve(c.request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.mime_type, c.mime_type);
  EXPECT_EQ(response.body, file(c.served_key));
  EXPECT_EQ(response.content_security_policy.has_value(), c.served_key.ends_with(".html"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PagePathTest,
    ::testing::Values(PathCase{"/", "/index.html", "text/html"},
                      PathCase{"", "/index.html", "text/html"},
                      PathCase{"/index.html", "/index.html", "text/html"},
                      PathCase{"/float", "/float.html", "text/html"},
                      PathCase{"/float/", "/float.html", "text/html"},
                      PathCase{"/huong-dan", "/huong-dan.html", "text/html"},
                      PathCase{"/huong-dan.html", "/huong-dan.html", "text/html"},
                      // The match is exact: another case names no file and falls back to the popup.
                      PathCase{"/Index.html", "/index.html", "text/html"},
                      PathCase{"/APP.JS", "/index.html", "text/html"},
                      PathCase{"/app.js", "/app.js", "text/javascript"},
                      PathCase{"/float.js", "/float.js", "text/javascript"},
                      PathCase{"/guide.js", "/guide.js", "text/javascript"},
                      PathCase{"/style.css", "/style.css", "text/css"},
                      // Percent-encoded paths are decoded before the lookup.
                      PathCase{"/%61pp.js", "/app.js", "text/javascript"},
                      PathCase{"/huong%2Ddan", "/huong-dan.html", "text/html"},
                      PathCase{"/float%2ehtml", "/float.html", "text/html"},
                      PathCase{"%2Fstyle.css", "/style.css", "text/css"},
                      // Malformed escapes and bytes that are not UTF-8 only miss.
                      PathCase{"/%zzapp.js", "/index.html", "text/html"},
                      PathCase{"/app.js%", "/index.html", "text/html"},
                      PathCase{"/%ff%fe", "/index.html", "text/html"},
                      // Names that no file has, traversal included, get the popup page.
                      PathCase{"/missing.js", "/index.html", "text/html"},
                      PathCase{"/../ui/app.js", "/index.html", "text/html"},
                      PathCase{"//", "/index.html", "text/html"},
                      PathCase{"/app.js//", "/index.html", "text/html"}));

TEST_F(PageServerTest, EveryPageCarriesThePolicyWithTheThreeScriptHashes) {
  const std::vector<std::string> expected_hashes = {
      "'sha256-" + sha256_base64(serve("/float.js").body) + "'",
      "'sha256-" + sha256_base64(serve("/app.js").body) + "'",
      "'sha256-" + sha256_base64(serve("/guide.js").body) + "'"};

  for (const std::string page : {"/", "/float", "/huong-dan"}) {
    SCOPED_TRACE(page);
    const auto policy = serve(page).content_security_policy;
    ASSERT_TRUE(policy.has_value());

    std::vector<std::string> script_src = {"'self'"};
    script_src.insert(script_src.end(), expected_hashes.begin(), expected_hashes.end());
    EXPECT_EQ(directive_sources(*policy, "script-src"), script_src);
    EXPECT_EQ(directive_sources(*policy, "style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(directive_sources(*policy, "default-src"), (std::vector<std::string>{"'self'"}));
    for (const std::string& hash : expected_hashes) {
      EXPECT_EQ(hash.size(), 53u);
    }
  }
  EXPECT_EQ(serve("/index.html").content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " +
                expected_hashes[0] + " " + expected_hashes[1] + " " + expected_hashes[2]);
}

TEST_F(PageServerTest, ScriptHashesAreThoseOfTheServedBytesInTheirFixedOrder) {
  const auto hashes = asset_csp_hashes(bundle_->assets, "/index.html");
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(hashes[0], "'sha256-" + sha256_base64(serve("/float.js").body) + "'");
  EXPECT_EQ(hashes[1], "'sha256-" + sha256_base64(serve("/app.js").body) + "'");
  EXPECT_EQ(hashes[2], "'sha256-" + sha256_base64(serve("/guide.js").body) + "'");
  EXPECT_EQ(asset_csp_hashes(bundle_->assets, "/huong-dan.html"), hashes);
  EXPECT_EQ(asset_csp_hashes(bundle_->assets, "/float.html"), hashes);
}

TEST(PageServer, FailsOnlyWhenThePopupPageItselfIsMissing) {
  const AssetTable empty{};
  const auto response = serve_page(empty, SecurityConfig{}, "/huong-dan/");
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().text, "asset not found: huong-dan");
}

TEST_F(PageServerTest, AddsNoHashesWhenThePolicyIsToBeServedAsConfigured) {
  SecurityConfig security = bundle_->config.security;
  security.add_script_hashes = false;
  const auto response = serve_page(bundle_->assets, security, "/");
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->content_security_policy, security.content_security_policy);
}

}  // namespace
}  // namespace velmora

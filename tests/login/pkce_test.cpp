/*
 * Tests the PKCE helpers: random_urlsafe makes unpadded base64url text from a byte count,
 * pkce_challenge turns a verifier into its S256 challenge, pkce_new builds a PkceSession from
 * both, and authorize_url writes a session into the authorization query. The exact lengths,
 * alphabet, known pair and query text checked here pin down the encoding and the parameter order.
 */
#include "login/pkce.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Accepts only the 64 URL-safe characters, so '=' padding, '+' or '/' make it false, while an
// empty string passes.
bool is_base64url(const std::string& text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(RandomUrlsafe, WritesBase64urlWithoutPadding) {
  // Unpadded length is ceil(4n/3): 24 bytes give exactly 32 characters, 32 bytes give 42.67,
  // rounded up to 43, and 0 bytes give an empty string.
  const struct {
    std::size_t bytes;
    std::size_t chars;
  } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {24, 32}, {32, 43}};
  for (const auto& c : cases) {
    const std::string text = random_urlsafe(c.bytes);
    EXPECT_EQ(text.size(), c.chars) << c.bytes;
    EXPECT_TRUE(is_base64url(text)) << text;
  }
}

TEST(PkceChallenge, IsS256OfTheVerifierText) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkceNew, MakesFreshIndependentValues) {
  const PkceSession first = pkce_new();
  const PkceSession second = pkce_new();
  for (const PkceSession* session : {&first, &second}) {
    // 43 characters means 32 bytes, for both the verifier and the SHA-256 challenge, and 32
    // characters of state means 24 bytes.
    EXPECT_EQ(session->verifier.size(), 43u);
    EXPECT_EQ(session->challenge.size(), 43u);
    EXPECT_EQ(session->state.size(), 32u);
    EXPECT_TRUE(is_base64url(session->verifier + session->challenge + session->state));
    EXPECT_EQ(session->challenge, pkce_challenge(session->verifier));
  }
  EXPECT_NE(first.verifier, second.verifier);
  EXPECT_NE(first.state, second.state);
}

TEST(AuthorizeUrl, WritesTheQueryInOrderFormEncoded) {
  const PkceSession session{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
                            "Zm9vYmFyYmF6cXV4cXV1eHh5enp5eHd2"};
  // The parameters must come in this order, with ':' and '/' percent-encoded and the spaces
  // between scopes written as '+'.
  EXPECT_EQ(authorize_url(session, "http://localhost:12345/callback"),
            "https://claude.com/cai/oauth/authorize"
            "?code=true"
            "&client_id=9d1c250a-e61b-44d9-88ed-5944d1962f5e"
            "&response_type=code"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A12345%2Fcallback"
            "&scope=user%3Aprofile+user%3Ainference+user%3Asessions%3Aclaude_code"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256"
            "&state=Zm9vYmFyYmF6cXV4cXV1eHh5enp5eHd2");
}

TEST(AuthorizeUrl, TakesThePageAndClientFromTheCaller) {
  const PkceSession session = pkce_new();
  const std::string url =
      authorize_url(session, "http://localhost:1/callback", "http://127.0.0.1:9/authorize", "id");
  EXPECT_EQ(url.rfind("http://127.0.0.1:9/authorize?code=true&client_id=id&response_type=", 0), 0u);
  EXPECT_TRUE(url.ends_with("&state=" + session.state));
}

}  // namespace
}  // namespace velmora

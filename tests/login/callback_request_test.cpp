#include "login/callback_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(MayBecomeCallbackRequest, HoldsWhileTheLineCanStillBeForCallback) {
  const struct {
    std::string first_bytes;
    bool may_become;
  } cases[] = {
      {" ", true},
      {"G", true},
      {"GET ", true},
      {"GET /", true},
      {"GET /cal", true},
      {"GET /callback", true},
      {"GET /callback?", true},
      {"GET /callback?code=abc&sta", true},
      {"GET /callback HTTP/1.1\r", true},
      {"POST\t/callback?code", true},
      {"GET\xC2\xA0/callback?code=a", true},
      // A white space character cut short may still end the target.
      {"GET /callback\xC2", true},
      {"GET /callback?code=" + std::string(9000, 'a'), true},
      {"GET /favicon.ico", false},
      {"GET /callbackx", false},
      {"GET /callbac ", false},
      {"GET /callback/", false},
      {"GET /callback/?code=abc", false},
      {"GET /Callback?code=abc", false},
      {"GET /%63allback?code=abc", false},
      {"GET /callback#x?code=abc", false},
      {"GET /" + std::string(300, 'a'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_become_callback_request(c.first_bytes), c.may_become) << c.first_bytes;
  }
}

}  // namespace
}  // namespace velmora

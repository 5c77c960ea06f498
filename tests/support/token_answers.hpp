#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

// A token endpoint's answer of status 200 that breaks off, or goes wrong, after the new tokens.
struct BrokenTokenAnswer {
  const char* name;
  std::string body;
};

inline std::vector<BrokenTokenAnswer> broken_token_answers(const std::string& access,
                                                           const std::string& refresh) {
  const std::string head = R"({"access_token":")" + access + R"(","refresh_token":")" + refresh;
  return {
      {"cut inside the refresh token", head.substr(0, head.size() - 4)},
      {"cut after the refresh token", head + "\""},
      {"a control character after it", head + "\x01\"}"},
      {"trailing text", head + R"(","expires_in":3600} )" + refresh},
      {"a second value", head + R"("}{"refresh_token":")" + refresh + "\"}"},
  };
}

}  // namespace velmora::testing

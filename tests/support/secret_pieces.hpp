#pragma once

#include <cstddef>
#include <string>

namespace velmora::testing {

// The longest run of the secret's bytes, in a row, that the text holds.
inline std::size_t longest_piece(const std::string& text, const std::string& secret) {
  std::size_t longest = 0;
  for (std::size_t from = 0; from < secret.size(); ++from) {
    for (std::size_t n = longest + 1; from + n <= secret.size(); ++n) {
      if (text.find(secret.substr(from, n)) == std::string::npos) {
        break;
      }
      longest = n;
    }
  }
  return longest;
}

}  // namespace velmora::testing

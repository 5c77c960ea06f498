#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// The longest run of any one secret's bytes that the text holds.
inline std::size_t longest_piece(const std::string& text, const std::vector<std::string>& secrets) {
  std::size_t longest = 0;
  for (const std::string& secret : secrets) {
    longest = std::max(longest, longest_piece(text, secret));
  }
  return longest;
}

// Every regular file under `folder`, each after a line with its path, so a piece found names
// where it was.
inline std::string files_under(const std::filesystem::path& folder) {
  std::string all;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) {
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    all += "\n== " + it->path().string() + "\n";
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

}  // namespace velmora::testing

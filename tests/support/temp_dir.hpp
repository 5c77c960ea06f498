#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/files.hpp"

namespace velmora::testing {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/velmora-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot create a temporary folder";
    }
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `text` as the whole file, creating its folders.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(velmora::replace_file(path, text).ok()) << path;
}

// Writes a file under the folder, making its folders, and gives its path.
inline std::filesystem::path put(const TempDir& dir, const std::string& relative,
                                 std::string_view content) {
  const auto path = dir.path() / relative;
  write_text(path, content);
  return path;
}

// Where a recorded provider answer or credential file of tests/data/providers lies.
inline std::filesystem::path provider_fixture_path(const std::string& name) {
  return std::filesystem::path(VELMORA_TEST_DATA_DIR) / "providers" / name;
}

// That file's text.
inline std::string provider_fixture(const std::string& name) {
  return velmora::read_file(provider_fixture_path(name)).value_or("<missing>");
}

// The whole file, or "<missing>" when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  return velmora::read_file(path, std::numeric_limits<std::size_t>::max()).value_or("<missing>");
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline mode_t permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace velmora::testing

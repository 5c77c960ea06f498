#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "bundle/identity.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

// A home directory of the test's own: HOME points at a temporary folder while the object lives.
class TestHome {
 public:
  TestHome() : home_guard_("HOME", root_.path().string()) {}

  const std::filesystem::path& home() const { return root_.path(); }
  std::filesystem::path base() const { return home() / "Library/Application Support"; }
  std::filesystem::path data() const { return base() / kAppIdentifier; }
  std::filesystem::path legacy() const { return base() / kLegacyAppIdentifier; }

 private:
  TempDir root_;
  EnvGuard home_guard_;
};

// A folder placed first on PATH while the object lives, for stand-in commands.
class FakeCommands {
 public:
  // With `system_too` false, PATH holds the stand-ins alone, so no system command is found.
  explicit FakeCommands(bool system_too = true)
      : path_guard_("PATH", bin_.path().string() + (system_too ? ":/usr/bin:/bin" : "")) {}

  // An executable shell script named `name` with `body` after the "#!/bin/sh" line.
  void add(const std::string& name, std::string_view body) const {
    const auto path = bin_.path() / name;
    write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

 private:
  TempDir bin_;
  EnvGuard path_guard_;
};

}  // namespace velmora::testing

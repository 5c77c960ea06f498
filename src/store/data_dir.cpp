#include "store/data_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/home.hpp"
#include "bundle/identity.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAccountsFile = "accounts.json";
constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kHistoryFile = "history.json";

fs::path temporary_folder() {
  // An empty TMPDIR would make the data directory relative to whatever the working directory is.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
    return fs::path(tmp);
  }
  return fs::path("/tmp");
}

// Creates `to` with the content of `from` unless something already exists there. The bytes are
// staged under a name of this thread's own and linked into place, so the copy is whole or absent
// and never lands on a file that appeared meanwhile.
bool copy_if_absent(const fs::path& from, const fs::path& to) {
  const auto bytes = read_file(from);
  if (!bytes) {
    return false;
  }
  fs::path staging = to;
  staging += ".legacy-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  if (!replace_file(staging, *bytes)) {
    return false;
  }
  const bool linked = ::link(staging.c_str(), to.c_str()) == 0;
  ::unlink(staging.c_str());
  return linked;
}

void copy_replacing(const fs::path& from, const fs::path& to) {
  if (const auto bytes = read_file(from)) {
    static_cast<void>(replace_file(to, *bytes));
  }
}

// Fills a data directory that has no accounts.json from the legacy folder.
//
// The check keys on accounts.json alone and runs at every lookup, so while the data directory
// lacks that file it would copy the legacy settings.json and history.json again and again, over
// the ones the application has written since. Hence: accounts.json is copied first, and only
// where none exists. When that copy lands, this is the one migration that can ever happen (the
// check is false from then on), and settings.json and history.json are copied over whatever is
// there, as a migration must. Otherwise each of them is copied only where the data directory has
// none yet, which in a new directory is every file and never replaces one the application wrote.
void migrate_legacy(const fs::path& base, const fs::path& dir) {
  std::error_code ec;
  const fs::path legacy = base / kLegacyAppIdentifier;
  if (!fs::is_directory(legacy, ec) || fs::exists(dir / kAccountsFile, ec)) {
    return;
  }
  const bool accounts_copied = copy_if_absent(legacy / kAccountsFile, dir / kAccountsFile);
  for (const auto name : {kSettingsFile, kHistoryFile}) {
    if (accounts_copied) {
      copy_replacing(legacy / name, dir / name);
    } else {
      copy_if_absent(legacy / name, dir / name);
    }
  }
}

}  // namespace

fs::path data_base_folder(const std::optional<fs::path>& home) {
  return home ? *home / "Library/Application Support" : temporary_folder();
}

fs::path data_dir() {
  const fs::path base = data_base_folder(home_dir());
  const fs::path dir = base / kAppIdentifier;
  std::error_code ec;
  fs::create_directories(dir, ec);
  migrate_legacy(base, dir);
  remove_stale_temporaries(dir);
  return dir;
}

fs::path accounts_path() {
  return data_dir() / kAccountsFile;
}

fs::path settings_path() {
  return data_dir() / kSettingsFile;
}

fs::path history_path() {
  return data_dir() / kHistoryFile;
}

}  // namespace velmora

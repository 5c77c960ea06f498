#include "store/data_dir.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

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

// Whether a write to `path` would land in `folder` or below it, whatever links lead there.
bool lands_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path place = fs::canonical(write_target(path).parent_path(), ec);
  if (ec) {
    return false;  // no such folder: a write there fails on its own
  }
  for (fs::path at = place;; at = at.parent_path()) {
    if (fs::equivalent(at, folder, ec)) {
      return true;
    }
    if (at == at.parent_path()) {
      return false;
    }
  }
}

// Fills a data directory that has no accounts.json from the legacy folder. Each file lands whole
// (written beside its place and renamed or linked there), and accounts.json comes last: the check
// keys on it, so a copy cut short by a crash leaves none and the next lookup copies again.
//
// While the data directory lacks accounts.json, the check would copy the legacy settings.json and
// history.json again at every lookup, over the ones the application has written since. Hence:
// when there is a legacy accounts.json to bring, this is the one migration that can ever happen
// (once it lands, the check is false for good), and settings.json and history.json are copied over
// whatever is there, as a migration must (after an interrupted copy, the same bytes again).
// Otherwise each of them is copied only where the data directory has none yet, which in a new
// directory is every file and never replaces one the application wrote.
void migrate_legacy(const fs::path& base, const fs::path& dir) {
  std::error_code ec;
  const fs::path legacy = base / kLegacyAppIdentifier;
  const fs::path accounts = dir / kAccountsFile;
  if (!fs::is_directory(legacy, ec) || fs::exists(accounts, ec)) {
    return;
  }
  auto legacy_accounts = read_file(legacy / kAccountsFile);
  // A dangling link there would keep the copy from landing: then this is no migration.
  if (fs::exists(fs::symlink_status(accounts, ec))) {
    legacy_accounts.reset();
  }
  for (const auto name : {kSettingsFile, kHistoryFile}) {
    const auto bytes = read_file(legacy / name);
    if (!bytes) {
      continue;
    }
    if (!legacy_accounts) {
      static_cast<void>(create_file(dir / name, *bytes));
      continue;
    }
    // Replacing writes through a link, as every save does, but never into the legacy folder:
    // there the link gives way to a file of the data directory's own.
    if (lands_inside(dir / name, legacy) && (!fs::remove(dir / name, ec) || ec)) {
      continue;
    }
    static_cast<void>(replace_file(dir / name, *bytes));
  }
  if (legacy_accounts) {
    static_cast<void>(create_file(accounts, *legacy_accounts));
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

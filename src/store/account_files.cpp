#include "store/account_files.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "store/data_dir.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Reads one data file whose whole content is one record or list. `read` turns the parsed
// document into the value; any fault gives `fallback`, and marks the file unreadable when
// something is there.
template <typename T, typename Read>
LoadedFile<T> load_file(const fs::path& path, T fallback, Read read) {
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(path, ec));
  const auto bytes = read_file(path);
  if (!bytes) {
    return {std::move(fallback), present};
  }
  if (!is_valid_utf8(*bytes)) {
    return {std::move(fallback), true};
  }
  auto doc = parse_json_document(*bytes);
  if (!doc) {
    return {std::move(fallback), true};
  }
  Result<T> value = read(*doc);
  if (!value) {
    return {std::move(fallback), true};
  }
  return {std::move(value).value(), false};
}

LoadedFile<std::vector<Account>> load_accounts_at(const fs::path& path) {
  return load_file(path, std::vector<Account>{},
                   [](const JsonDocument& doc) { return read_account_list(doc); });
}

LoadedFile<Settings> load_settings_at(const fs::path& path) {
  return load_file(path, Settings{}, [](const JsonDocument& doc) { return read_settings(doc); });
}

// Replaces the file with `text`. The file on disk is read first: when it does not hold a valid
// value (even one that became invalid after start-up, say by a hand edit), it is kept aside.
template <typename Load>
void write_file(const fs::path& path, const std::string& text, Load load) {
  if (load(path).unreadable) {
    keep_unreadable(path);
  }
  static_cast<void>(replace_file(path, text, 0666));
}

}  // namespace

LoadedFile<std::vector<Account>> load_accounts() {
  return load_accounts_at(accounts_path());
}

LoadedFile<Settings> load_settings() {
  return load_settings_at(settings_path());
}

std::string accounts_text(const std::vector<Account>& accounts) {
  OrderedJson list = OrderedJson::array();
  for (const Account& account : accounts) {
    list.push_back(to_json(account));
  }
  return to_pretty(list);
}

std::string settings_text(const Settings& settings) {
  return to_pretty(to_json(settings));
}

void upsert_account(std::vector<Account>& accounts, Account account) {
  const auto it = std::find_if(accounts.begin(), accounts.end(),
                               [&](const Account& a) { return a.id == account.id; });
  if (it != accounts.end()) {
    *it = std::move(account);
  } else {
    accounts.push_back(std::move(account));
  }
  save_accounts(accounts);
}

void save_accounts(const std::vector<Account>& accounts) {
  write_file(accounts_path(), accounts_text(accounts), load_accounts_at);
}

void save_settings(const Settings& settings) {
  write_file(settings_path(), settings_text(settings), load_settings_at);
}

}  // namespace velmora

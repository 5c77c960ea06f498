#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "store/loaded_file.hpp"
#include "store/records.hpp"

namespace velmora {

// accounts.json and settings.json: the two files that carry the Store's persisted fields from one
// run to the next, pretty-printed with a two-space indent and no line break at the end.

// The account list; empty when the file is missing or fails to read in any way.
LoadedFile<std::vector<Account>> load_accounts();

// The settings; the defaults when the file is missing or fails to read in any way.
LoadedFile<Settings> load_settings();

// The file contents as written.
std::string accounts_text(const std::vector<Account>& accounts);
std::string settings_text(const Settings& settings);

// Replaces the first account with the same id where it stands, or appends the account; then
// saves the whole list. Called with the Store's lock held, on the Store's own list.
void upsert_account(std::vector<Account>& accounts, Account account);

// Write the whole file as one atomic replacement. A failed write is not reported: the Store
// keeps the value and the next change writes it again. A file on disk that fails to read is
// first kept under a side name, so its content is never lost to the write.
void save_accounts(const std::vector<Account>& accounts);
void save_settings(const Settings& settings);

}  // namespace velmora

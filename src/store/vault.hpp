#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/credential_store.hpp"
#include "store/records.hpp"

namespace velmora {

// The OAuth tokens of browser-signed-in accounts: one generic password per account, under the
// service "Korvatin" and the account id, holding the Tokens as compact JSON. Never called with
// the Store's lock held.

inline constexpr std::string_view kVaultService = "Korvatin";

// The address of one account's item. Making it touches nothing.
struct VaultEntry {
  CredentialStore& store;
  std::string service;
  std::string account;
};

// None when no item can be addressed for `id` (an empty id).
std::optional<VaultEntry> vault_entry(CredentialStore& store, std::string_view id);

// The stored tokens; none when there are none or they cannot be read, whatever the reason.
std::optional<Tokens> vault_read(CredentialStore& store, std::string_view id);

// Adds the item or replaces its password.
Status vault_write(CredentialStore& store, std::string_view id, const Tokens& tokens);

// Removes the item; a missing item or a failure is ignored.
void vault_delete(CredentialStore& store, std::string_view id);

// The password text for `tokens`: {"access":…,"refresh":…,"expires_at":…}.
std::string vault_value(const Tokens& tokens);

}  // namespace velmora

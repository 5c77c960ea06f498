/*
 * Stores each account's Tokens as compact JSON in one credential store item, addressed by the
 * fixed service and the account id. vault_read treats any failure as having no tokens, while
 * vault_write reports its failures as a Status.
 */
#include "store/vault.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

namespace velmora {

std::optional<VaultEntry> vault_entry(CredentialStore& store, std::string_view id) {
  // An empty id gives no address. Then reading yields none, writing fails, and deleting does
  // nothing.
  if (id.empty()) {
    return std::nullopt;
  }
  return VaultEntry{store, std::string(kVaultService), std::string(id)};
}

std::optional<Tokens> vault_read(CredentialStore& store, std::string_view id) {
  const auto entry = vault_entry(store, id);
  if (!entry) {
    return std::nullopt;
  }
  const auto password = entry->store.get_password(entry->service, entry->account);
  // A missing item, a failed lookup and a password that is not UTF-8 all give none alike.
  if (!password || !is_valid_utf8(*password)) {
    return std::nullopt;
  }
  const auto doc = parse_json_document(*password);
  if (!doc) {
    return std::nullopt;
  }
  // The default empty pointer means the whole password must be one Tokens object with all three
  // fields.
  auto tokens = read_tokens(*doc);
  if (!tokens) {
    return std::nullopt;
  }
  return std::move(tokens).value();
}

Status vault_write(CredentialStore& store, std::string_view id, const Tokens& tokens) {
  const auto entry = vault_entry(store, id);
  if (!entry) {
    return fail("Không mở được kho bí mật của hệ điều hành");
  }
  const Status stored =
      entry->store.set_password(entry->service, entry->account, vault_value(tokens));
  if (!stored) {
    return fail("Không lưu được token: " + stored.error().text);
  }
  return {};
}

void vault_delete(CredentialStore& store, std::string_view id) {
  if (const auto entry = vault_entry(store, id)) {
    static_cast<void>(entry->store.delete_password(entry->service, entry->account));
  }
}

std::string vault_value(const Tokens& tokens) {
  return to_compact(to_json(tokens));
}

}  // namespace velmora

#include "keyring/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <string>
#include <string_view>

#include "base/c_ptr.hpp"

namespace velmora {

namespace {

using ErrorPtr = UniqueCPtr<GError, g_error_free>;
using PasswordPtr = UniqueCPtr<gchar, secret_password_free>;
using HashTablePtr = UniqueCPtr<GHashTable, g_hash_table_unref>;

void free_item_list(GList* items) {
  g_list_free_full(items, g_object_unref);
}
using ItemListPtr = UniqueCPtr<GList, free_item_list>;

constexpr const char* kSchemaName = "org.freedesktop.Secret.Generic";

// The generic-password schema: items are matched on `service` and `account` only, not on the
// schema name, so items written by other tools with the same two attributes are the same items.
const SecretSchema* generic_password_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kSchemaName;
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

std::string error_text(const ErrorPtr& error, const char* fallback) {
  return error && error->message != nullptr ? std::string(error->message) : fallback;
}

// Whether an item holds exactly what set_password stores: the two attributes and our schema.
bool is_own_item(SecretItem* item, const std::string& service, const std::string& account) {
  const HashTablePtr attributes(secret_item_get_attributes(item));
  if (!attributes || g_hash_table_size(attributes.get()) != 3) {
    return false;
  }
  const auto value = [&](const char* key) {
    const auto* found = static_cast<const char*>(g_hash_table_lookup(attributes.get(), key));
    return found != nullptr ? std::string_view(found) : std::string_view();
  };
  return value("service") == service && value("account") == account &&
         value("xdg:schema") == kSchemaName;
}

// Whether the item holds exactly `password`.
bool holds(SecretItem* item, const std::string& password) {
  const UniqueCPtr<SecretValue, secret_value_unref> value(secret_item_get_secret(item));
  if (!value) {
    return false;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return bytes != nullptr && std::string_view(bytes, length) == password;
}

// Leaves one item for this service and account: the one just stored. Items of other tools
// (`secret-tool` adds no schema) would otherwise stay beside ours, holding what was stored
// before, and a read may find either; the Secret Service may also keep an older item of ours
// beside the new one.
Status keep_only_stored_item(const std::string& service, const std::string& account,
                             const std::string& password) {
  const HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                      const_cast<char*>(account.c_str()));
  GError* raw_error = nullptr;
  const ItemListPtr items(secret_service_search_sync(
      nullptr, generic_password_schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &raw_error));
  if (const ErrorPtr error(raw_error); error) {
    return fail(error_text(error, "the Secret Service did not list the passwords"));
  }
  // The item to keep; should none be found to hold the password, no item of ours is removed.
  SecretItem* keeper = nullptr;
  for (GList* node = items.get(); node != nullptr && keeper == nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (is_own_item(item, service, account) && holds(item, password)) {
      keeper = item;
    }
  }
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (item == keeper || (keeper == nullptr && is_own_item(item, service, account))) {
      continue;
    }
    GError* delete_error = nullptr;
    secret_item_delete_sync(item, nullptr, &delete_error);
    if (const ErrorPtr error(delete_error); error) {
      return fail(error_text(error, "the Secret Service did not remove the password"));
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> SecretServiceStore::get_password(std::string_view service,
                                                            std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GError* raw_error = nullptr;
  PasswordPtr password(secret_password_lookup_sync(generic_password_schema(), nullptr, &raw_error,
                                                   "service", service_text.c_str(), "account",
                                                   account_text.c_str(), nullptr));
  const ErrorPtr error(raw_error);
  if (error || !password) {
    return std::nullopt;
  }
  return std::string(password.get());
}

Status SecretServiceStore::set_password(std::string_view service, std::string_view account,
                                        std::string_view password) {
  const std::string service_text(service);
  const std::string account_text(account);
  const std::string password_text(password);
  const std::string label = service_text + ": " + account_text;
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_sync(
      generic_password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password_text.c_str(),
      nullptr, &raw_error, "service", service_text.c_str(), "account", account_text.c_str(),
      nullptr);
  const ErrorPtr error(raw_error);
  if (!stored || error) {
    return fail(error_text(error, "the Secret Service did not store the password"));
  }
  // Only once ours is stored, so that a failure never leaves the account without an item.
  return keep_only_stored_item(service_text, account_text, password_text);
}

Status SecretServiceStore::delete_password(std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GError* raw_error = nullptr;
  // FALSE without an error only means there was no such item.
  secret_password_clear_sync(generic_password_schema(), nullptr, &raw_error, "service",
                             service_text.c_str(), "account", account_text.c_str(), nullptr);
  const ErrorPtr error(raw_error);
  if (error) {
    return fail(error_text(error, "the Secret Service did not remove the password"));
  }
  return {};
}

}  // namespace velmora

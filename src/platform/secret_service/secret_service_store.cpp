/*
 * Stores, reads and removes passwords in the desktop's Secret Service through libsecret's blocking
 * calls. Items are matched on the two string attributes `service` and `account`. Each call copies
 * the views into strings so the C calls get NUL-terminated text. Any GError or returned password
 * is taken into a smart pointer so it is freed on every path.
 */
#include "platform/secret_service/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <string>

#include "base/c_ptr.hpp"

namespace velmora {

namespace {

using ErrorPtr = UniqueCPtr<GError, g_error_free>;
using PasswordPtr = UniqueCPtr<gchar, secret_password_free>;

// The generic-password schema: items are matched on `service` and `account` only, not on the
// schema name, so items written by other tools with the same two attributes are the same items.
const SecretSchema* generic_password_schema() {
  // The schema is built once, on first use, in a static, so the returned pointer stays valid for
  // the rest of the process.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// A failure that came without an error message still gets readable text from the fallback.
std::string error_text(const ErrorPtr& error, const char* fallback) {
  return error && error->message != nullptr ? std::string(error->message) : fallback;
}

}  // namespace

std::optional<std::string> SecretServiceStore::get_password(std::string_view service,
                                                            std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GError* raw_error = nullptr;
  // The attribute list is name/value pairs ended by nullptr; the returned password belongs to
  // PasswordPtr and is freed with secret_password_free.
  PasswordPtr password(secret_password_lookup_sync(generic_password_schema(), nullptr, &raw_error,
                                                   "service", service_text.c_str(), "account",
                                                   account_text.c_str(), nullptr));
  const ErrorPtr error(raw_error);
  // A lookup error and a missing item both read as no password, so callers cannot tell them apart.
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
  // The label is the text a keyring viewer shows for the item: service "x" and account "y" give
  // "x: y".
  const std::string label = service_text + ": " + account_text;
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_sync(
      generic_password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password_text.c_str(),
      nullptr, &raw_error, "service", service_text.c_str(), "account", account_text.c_str(),
      nullptr);
  const ErrorPtr error(raw_error);
  // A FALSE result and a set error each count as failure, so neither is missed.
  if (!stored || error) {
    return fail(error_text(error, "the Secret Service did not store the password"));
  }
  return {};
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

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora {

// The system's store of generic passwords, each addressed by a service name and an account name.
// Implementations may be called from several threads at once.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The password of the item, or none when there is no such item or the store cannot be reached.
  virtual std::optional<std::string> get_password(std::string_view service,
                                                  std::string_view account) = 0;

  // Adds the item, or replaces the password of the existing one. A failure carries the store's
  // own description of what went wrong.
  virtual Status set_password(std::string_view service, std::string_view account,
                              std::string_view password) = 0;

  // Removes the item; removing an item that does not exist succeeds.
  virtual Status delete_password(std::string_view service, std::string_view account) = 0;
};

}  // namespace velmora

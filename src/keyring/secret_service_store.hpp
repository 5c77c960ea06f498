#pragma once

#include "platform/credential_store.hpp"

namespace velmora {

// Generic passwords in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
// Items carry the attributes `service` and `account` and nothing the lookups depend on besides,
// so `secret-tool lookup service S account A` finds the item written for (S, A). Every call is
// synchronous; without a reachable Secret Service writes fail with libsecret's message and reads
// give none.
class SecretServiceStore final : public CredentialStore {
 public:
  std::optional<std::string> get_password(std::string_view service,
                                          std::string_view account) override;
  Status set_password(std::string_view service, std::string_view account,
                      std::string_view password) override;
  Status delete_password(std::string_view service, std::string_view account) override;
};

}  // namespace velmora

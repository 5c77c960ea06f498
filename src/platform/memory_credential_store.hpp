#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace velmora {

// A credential store held in memory, for tests and for running without a desktop session.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> get_password(std::string_view service,
                                          std::string_view account) override;
  Status set_password(std::string_view service, std::string_view account,
                      std::string_view password) override;
  Status delete_password(std::string_view service, std::string_view account) override;

  // Makes every later call fail as an unreachable store would: writes and deletes with this
  // description, reads with none. `std::nullopt` makes the store work again.
  void set_unavailable(std::optional<std::string> description);

  // The number of items held.
  std::size_t size() const;

 private:
  using Key = std::pair<std::string, std::string>;

  mutable std::mutex mutex_;
  std::map<Key, std::string, std::less<>> items_;
  std::optional<std::string> unavailable_;
};

}  // namespace velmora

/*
 * Keeps passwords in a map keyed by the (service, account) pair under one mutex, so every call may
 * come from any thread. A description given to set_unavailable turns the store off: reads then
 * give no password, and writes and deletes fail with that text until it is cleared.
 */
#include "platform/memory_credential_store.hpp"

namespace velmora {

std::optional<std::string> MemoryCredentialStore::get_password(std::string_view service,
                                                               std::string_view account) {
  const std::lock_guard hold(mutex_);
  if (unavailable_) {
    return std::nullopt;
  }
  const auto it = items_.find(Key(service, account));
  return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::set_password(std::string_view service, std::string_view account,
                                           std::string_view password) {
  const std::lock_guard hold(mutex_);
  if (unavailable_) {
    return fail(*unavailable_);
  }
  // A second set for the same pair replaces the earlier password rather than failing.
  items_.insert_or_assign(Key(service, account), std::string(password));
  return {};
}

Status MemoryCredentialStore::delete_password(std::string_view service, std::string_view account) {
  const std::lock_guard hold(mutex_);
  if (unavailable_) {
    return fail(*unavailable_);
  }
  // Erasing a pair that is not held still succeeds.
  items_.erase(Key(service, account));
  return {};
}

void MemoryCredentialStore::set_unavailable(std::optional<std::string> description) {
  const std::lock_guard hold(mutex_);
  unavailable_ = std::move(description);
}

std::size_t MemoryCredentialStore::size() const {
  const std::lock_guard hold(mutex_);
  return items_.size();
}

}  // namespace velmora

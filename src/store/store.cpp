/*
 * Lookup helpers on the Store, and an awaiting lookup that takes the lock, copies an account and
 * releases the lock.
 */
#include "store/store.hpp"

#include <algorithm>

namespace velmora {

AccountRuntime Store::runtime(const std::string& id) const {
  const auto it = runtime_by_id.find(id);
  // The entry is returned by copy, and the map is never changed here.
  return it == runtime_by_id.end() ? AccountRuntime{} : it->second;
}

AccountRuntime& Store::runtime_mut(const std::string& id) {
  // operator[] inserts a default entry on first use.
  return runtime_by_id[id];
}

const Account* Store::account(const std::string& id) const {
  const auto it =
      std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == id; });
  return it == accounts.end() ? nullptr : &*it;
}

Task<std::optional<Account>> find_account(Store& store, std::string id) {
  auto lock = co_await store.mutex.lock();
  const Account* found = store.account(id);
  // The account is returned as a copy, so the caller holds nothing into the list once the lock is
  // released.
  co_return found ? std::optional<Account>(*found) : std::nullopt;
}

}  // namespace velmora

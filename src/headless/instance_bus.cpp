/*
 * Maps each identifier, under one mutex, to the callback of its first claimer; forward calls that
 * callback, and release frees the identifier for a new claim.
 */
#include "headless/instance_bus.hpp"

#include <utility>

namespace velmora {

bool HeadlessInstanceBus::claim(const std::string& identifier, Deliver deliver) {
  std::lock_guard hold(mutex_);
  return running_.emplace(identifier, std::move(deliver)).second;
}

bool HeadlessInstanceBus::forward(const std::string& identifier, std::vector<std::string> args,
                                  std::string working_dir) {
  std::lock_guard hold(mutex_);
  const auto it = running_.find(identifier);
  if (it == running_.end()) {
    return false;
  }
  // The callback runs while the mutex is held, so it must not call back into this bus.
  it->second(std::move(args), std::move(working_dir));
  return true;
}

void HeadlessInstanceBus::release(const std::string& identifier) {
  std::lock_guard hold(mutex_);
  running_.erase(identifier);
}

}  // namespace velmora

/*
 * Gives each asio execution context one WakeGate through a service, and keeps the gate's state
 * under one mutex. Parked tasks get increasing ids. post_if_open removes an id as it posts, so
 * each task is resumed at most once, and close runs the drop of every task still parked.
 */
#include "base/wake_gate.hpp"

#include <utility>

namespace velmora {

namespace {

// Owns the context's gate and closes it when the context shuts down.
class WakeGateService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;  // NOLINT(readability-identifier-naming): asio's

  explicit WakeGateService(asio::execution_context& context)
      : asio::execution_context::service(context), gate_(std::make_shared<WakeGate>()) {}

  const std::shared_ptr<WakeGate>& gate() const { return gate_; }

 private:
  // asio calls this as the context shuts down, so later posts are refused.
  void shutdown() override { gate_->close(); }

  std::shared_ptr<WakeGate> gate_;
};

}  // namespace

std::shared_ptr<WakeGate> WakeGate::of(asio::execution_context& context) {
  return asio::use_service<WakeGateService>(context).gate();
}

WakeGate::Id WakeGate::park(std::function<void()> drop) {
  std::lock_guard hold(mutex_);
  const Id id = next_++;
  if (closed_) {
    // The id is used up all the same, so ids never repeat.
    return id;  // never resumed: post_if_open finds nothing
  }
  parked_.emplace(id, std::move(drop));
  return id;
}

bool WakeGate::post_if_open(Id id, const std::function<void()>& post) {
  std::lock_guard hold(mutex_);
  if (closed_ || parked_.erase(id) == 0) {
    return false;
  }
  // Posting under the lock means close cannot run between the check and the post.
  post();
  return true;
}

void WakeGate::close() {
  std::map<Id, std::function<void()>> dropped;
  {
    std::lock_guard hold(mutex_);
    closed_ = true;
    dropped.swap(parked_);
  }
  // The drops run after the lock is released, so a drop can call back into the gate without
  // deadlocking on the non-recursive mutex.
  for (auto& entry : dropped) {
    entry.second();
  }
}

}  // namespace velmora

#pragma once

#include <asio/execution_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace velmora {

// Lets a thread outside an execution context resume a task of that context without racing the
// context's end. A task about to wait parks a way to drop itself; the foreign thread resumes it
// only through `post_if_open`, under the gate's lock. When the context shuts down the gate
// closes: from then on nothing is posted, and the parked tasks are dropped on the context's side
// while it still exists, never later on the foreign thread.
class WakeGate {
 public:
  using Id = std::uint64_t;

  // The gate of `context`, made on first use.
  static std::shared_ptr<WakeGate> of(asio::execution_context& context);

  // Registers a parked task; `drop` destroys it should the context end first.
  Id park(std::function<void()> drop);

  // Runs `post` (which posts the parked task's resumption into the context) unless the context
  // has ended or the task was already resumed; true when it ran.
  bool post_if_open(Id id, const std::function<void()>& post);

  // Closes the gate and drops every parked task. Called by the context's shutdown.
  void close();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  Id next_ = 0;
  std::map<Id, std::function<void()>> parked_;
};

}  // namespace velmora

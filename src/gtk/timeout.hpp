#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <utility>

namespace velmora::gtk {

// One call on the main loop a while from now; restarting it puts off the call, and stopping or
// destroying it cancels the call. Main thread only; it stays where it was made.
class Timeout {
 public:
  Timeout() = default;
  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;
  ~Timeout() { stop(); }

  void start(std::chrono::milliseconds delay, std::function<void()> work) {
    stop();
    work_ = std::move(work);
    id_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &Timeout::fire,
                             this, nullptr);
  }

  void stop() {
    if (id_ != 0) {
      g_source_remove(id_);
      id_ = 0;
    }
  }

 private:
  static gboolean fire(gpointer data) {
    auto* self = static_cast<Timeout*>(data);
    self->id_ = 0;
    // The call may start the timeout again.
    const auto work = std::move(self->work_);
    work();
    return G_SOURCE_REMOVE;
  }

  guint id_ = 0;
  std::function<void()> work_;
};

}  // namespace velmora::gtk

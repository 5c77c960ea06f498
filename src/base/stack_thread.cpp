/*
 * Runs a callable on a new POSIX thread with a chosen stack size and blocks until it returns.
 * ThreadAttributes destroys the attribute object on every return path, and run_work adapts the
 * callable to pthread's start signature.
 */
#include "base/stack_thread.hpp"

#include <pthread.h>

#include <string>

namespace velmora {
namespace {

// `work` stays alive because the caller joins before returning; noexcept makes an escaping
// exception end the process.
void* run_work(void* work) noexcept {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

class ThreadAttributes {
 public:
  // Records whether init succeeded, so destroy runs only on an initialized object and
  // set_stack_size fails otherwise.
  ThreadAttributes() : ok_(pthread_attr_init(&attr_) == 0) {}
  ~ThreadAttributes() {
    if (ok_) {
      pthread_attr_destroy(&attr_);
    }
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  bool set_stack_size(std::size_t bytes) {
    return ok_ && pthread_attr_setstacksize(&attr_, bytes) == 0;
  }
  const pthread_attr_t* get() const { return &attr_; }

 private:
  pthread_attr_t attr_{};
  bool ok_;
};

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  ThreadAttributes attributes;
  pthread_t thread{};
  if (!attributes.set_stack_size(stack_bytes) ||
      pthread_create(&thread, attributes.get(), run_work,
                     const_cast<std::function<void()>*>(&work)) != 0) {
    // The size is shown in whole MiB rounded down, so 512 KiB prints as 0MiB.
    return fail("unable to create thread with " + std::to_string(stack_bytes / (1024 * 1024)) +
                "MiB stack");
  }
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace velmora

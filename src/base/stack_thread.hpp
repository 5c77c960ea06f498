#pragma once

#include <cstddef>
#include <functional>

#include "base/result.hpp"

namespace velmora {

// Runs `work` on a new thread whose stack holds `stack_bytes`, and waits until it ends. Fails,
// without running `work`, when the thread cannot be started: "unable to create thread with
// <N>MiB stack". `work` must not throw: an exception ends the process.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace velmora

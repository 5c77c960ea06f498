#pragma once

#include <optional>
#include <utility>

#include "base/async.hpp"

namespace velmora::testing {

// Runs a task on the runtime and waits for its result; the result type need not be
// default-constructible (asio's co_spawn asks that of a task's direct result).
template <typename T>
T run_task(AsyncRuntime& runtime, Task<T> task) {
  auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return *runtime.run(wrapped(std::move(task)));
}

}  // namespace velmora::testing

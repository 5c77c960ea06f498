#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace velmora {

// How a backend's window calls from any thread reach the windows, which live on the main thread.
// `Thread` is the backend's main thread: invoke() runs work there and waits, inline when called
// there, and says false once its loop has ended.

inline Failure loop_ended() {
  return fail("the event loop has ended");
}

inline Failure no_window(std::string_view label) {
  return fail("no window labelled `" + std::string(label) + "`");
}

// Runs `work` on the main thread and gives its result.
template <typename R, typename Thread, typename F>
R call_on_main_thread(Thread& thread, F&& work) {
  std::optional<R> out;
  if (!thread.invoke([&] { out.emplace(work()); }) || !out) {
    return R(loop_ended());
  }
  return std::move(*out);
}

// Runs `work` on the main thread with the window `find` gives for `label`, or fails when there
// is none.
template <typename R, typename Thread, typename Find, typename F>
R call_with_window(Thread& thread, std::string_view label, Find&& find, F&& work) {
  return call_on_main_thread<R>(thread, [&]() -> R {
    auto* window = find(label);
    if (window == nullptr) {
      return R(no_window(label));
    }
    return work(*window);
  });
}

}  // namespace velmora

#pragma once

#include <glib-object.h>

#include <exception>
#include <iostream>
#include <type_traits>
#include <utility>

namespace velmora::gtk {

// Reports an exception that reached a C callback; it must never unwind through a GLib frame.
inline void report_callback_exception(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    std::cerr << "velmora: " << where << ": " << e.what() << '\n';
  } catch (...) {
    std::cerr << "velmora: " << where << ": unknown exception\n";
  }
}

// Runs `fn`, turning an exception into a report and a default result.
template <typename F>
auto guarded(const char* where, F&& fn) noexcept -> decltype(fn()) {
  using R = decltype(fn());
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    report_callback_exception(where);
    if constexpr (!std::is_void_v<R>) {
      return R{};
    }
  }
}

namespace detail {

template <typename Fn, typename Signature>
struct SignalTrampoline;

template <typename Fn, typename R, typename... Args>
struct SignalTrampoline<Fn, R(Args...)> {
  static R call(Args... args, gpointer data) noexcept {
    return guarded("signal handler", [&]() -> R { return (*static_cast<Fn*>(data))(args...); });
  }
  static void destroy(gpointer data, GClosure*) noexcept { delete static_cast<Fn*>(data); }
};

}  // namespace detail

// Connects `fn` to a GObject signal whose C handler has the type `Signature` less the trailing
// user data (the instance first). The callable lives on the heap until the handler is
// disconnected or the instance is finalised.
template <typename Signature, typename Fn>
gulong connect_signal(gpointer instance, const char* signal, Fn fn,
                      GConnectFlags flags = GConnectFlags{}) {
  using Stored = std::decay_t<Fn>;
  using Trampoline = detail::SignalTrampoline<Stored, Signature>;
  return g_signal_connect_data(instance, signal, G_CALLBACK(&Trampoline::call),
                               new Stored(std::move(fn)), &Trampoline::destroy, flags);
}

}  // namespace velmora::gtk

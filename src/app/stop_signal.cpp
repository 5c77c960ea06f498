#include "app/stop_signal.hpp"

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/system_executor.hpp>

namespace velmora {

// A channel on which nothing is ever sent: a waiter receives only the close that stop() makes.
// Its executor is the system's, which outlives every task pool, so the channel may outlive the
// runtime whose tasks wait on it.
struct StopSignal::Closed {
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel{
      asio::system_executor(), 0};
};

StopSignal::StopSignal() : closed_(std::make_unique<Closed>()) {}

StopSignal::~StopSignal() = default;

void StopSignal::stop() {
  closed_->channel.close();
}

Task<bool> StopSignal::sleep_for(std::chrono::steady_clock::duration duration) {
  using asio::experimental::awaitable_operators::operator||;
  constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
  if (!closed_->channel.is_open()) {
    co_return false;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  // Whichever ends first cancels the other.
  const auto first =
      co_await (timer.async_wait(kNoThrow) || closed_->channel.async_receive(kNoThrow));
  co_return first.index() == 0 && !std::get<0>(std::get<0>(first));
}

}  // namespace velmora

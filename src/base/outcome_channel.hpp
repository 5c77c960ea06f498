#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/context.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async.hpp"
#include "base/wake_gate.hpp"

namespace velmora {

// An unbounded one-way channel from one sender to one receiver, which closes when its sending end
// is dropped. The receiver gets every message that was sent, then the close: unlike Asio's
// concurrent_channel, closing never discards a buffered message. The sender never blocks; it may
// be a plain thread. The receiver may be a task (receive) or a plain thread (receive_for).

namespace detail {

template <typename T>
struct OutcomeChannelState {
  std::mutex mutex;
  std::condition_variable changed;  // wakes a thread in receive_for
  std::deque<T> messages;
  bool closed = false;         // the sending end is gone
  bool receiver_gone = false;  // messages sent from now on are dropped
  // Resumes a task suspended in receive() with a message, or with nothing at the close. Set
  // only while such a task waits, and then `messages` is empty.
  std::function<void(std::optional<T>)> wake_task;
};

}  // namespace detail

template <typename T>
class OutcomeSender;
template <typename T>
class OutcomeReceiver;
template <typename T>
std::pair<OutcomeSender<T>, OutcomeReceiver<T>> make_outcome_channel();

template <typename T>
class OutcomeSender {
 public:
  OutcomeSender(OutcomeSender&&) noexcept = default;
  OutcomeSender& operator=(OutcomeSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OutcomeSender(const OutcomeSender&) = delete;
  OutcomeSender& operator=(const OutcomeSender&) = delete;
  ~OutcomeSender() { close(); }

  // Queues a message for the receiver. False when the receiver is gone (the message is dropped)
  // or this end was closed.
  bool send(T message) {
    if (!state_) {
      return false;
    }
    std::unique_lock lock(state_->mutex);
    if (state_->receiver_gone) {
      return false;
    }
    if (auto wake = std::exchange(state_->wake_task, nullptr)) {
      lock.unlock();
      wake(std::move(message));
      return true;
    }
    state_->messages.push_back(std::move(message));
    lock.unlock();
    state_->changed.notify_all();
    return true;
  }

  // Ends the channel; the receiver sees the close after the messages already sent.
  void close() {
    if (!state_) {
      return;
    }
    const auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    state->closed = true;
    if (auto wake = std::exchange(state->wake_task, nullptr)) {
      lock.unlock();
      wake(std::nullopt);
      return;
    }
    lock.unlock();
    state->changed.notify_all();
  }

 private:
  friend std::pair<OutcomeSender<T>, OutcomeReceiver<T>> make_outcome_channel<T>();
  explicit OutcomeSender(std::shared_ptr<detail::OutcomeChannelState<T>> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::OutcomeChannelState<T>> state_;
};

template <typename T>
class OutcomeReceiver {
 public:
  OutcomeReceiver(OutcomeReceiver&&) noexcept = default;
  OutcomeReceiver& operator=(OutcomeReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OutcomeReceiver(const OutcomeReceiver&) = delete;
  OutcomeReceiver& operator=(const OutcomeReceiver&) = delete;
  ~OutcomeReceiver() { release(); }

  // The next message, or nothing once the channel is closed and empty. The task is suspended
  // while it waits and resumes on its own executor. One receive at a time.
  Task<std::optional<T>> receive() {
    // Not a coroutine itself: GCC 12 may destroy a lambda temporary inside a co_await twice.
    auto initiation = [state = state_](auto handler) {
      auto executor = asio::get_associated_executor(handler);
      using Pending = std::pair<decltype(executor), decltype(handler)>;
      auto pending = std::make_shared<std::optional<Pending>>(std::in_place, std::move(executor),
                                                              std::move(handler));
      // The sender may be a plain thread that outlives the runtime: it resumes the task only
      // through the runtime's gate, which drops the waiting task itself when the runtime ends.
      auto gate = WakeGate::of(asio::query(pending->value().first, asio::execution::context));
      const WakeGate::Id id = gate->park([pending] { pending->reset(); });
      // Always resume through a post, never inside the sender's call.
      auto resume = [gate, id, pending](std::optional<T> message) {
        gate->post_if_open(id, [&] {
          Pending taken = std::move(**pending);
          pending->reset();
          asio::post(taken.first,
                     [handler = std::move(taken.second), message = std::move(message)]() mutable {
                       std::move(handler)(std::move(message));
                     });
        });
      };
      std::unique_lock lock(state->mutex);
      if (!state->messages.empty() || state->closed) {
        auto message = take_locked(*state);
        lock.unlock();
        resume(std::move(message));
        return;
      }
      state->wake_task = std::move(resume);
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        std::move(initiation), asio::use_awaitable);
  }

  // Blocks the calling thread until a message arrives, the channel closes or `timeout` passes;
  // nothing in the last two cases.
  std::optional<T> receive_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout,
                             [this] { return !state_->messages.empty() || state_->closed; });
    return take_locked(*state_);
  }

 private:
  friend std::pair<OutcomeSender<T>, OutcomeReceiver<T>> make_outcome_channel<T>();
  explicit OutcomeReceiver(std::shared_ptr<detail::OutcomeChannelState<T>> state)
      : state_(std::move(state)) {}

  static std::optional<T> take_locked(detail::OutcomeChannelState<T>& state) {
    if (state.messages.empty()) {
      return std::nullopt;
    }
    std::optional<T> message(std::move(state.messages.front()));
    state.messages.pop_front();
    return message;
  }

  void release() {
    if (!state_) {
      return;
    }
    const auto state = std::move(state_);
    std::deque<T> dropped;
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    dropped.swap(state->messages);
  }

  std::shared_ptr<detail::OutcomeChannelState<T>> state_;
};

template <typename T>
std::pair<OutcomeSender<T>, OutcomeReceiver<T>> make_outcome_channel() {
  auto state = std::make_shared<detail::OutcomeChannelState<T>>();
  return {OutcomeSender<T>(state), OutcomeReceiver<T>(state)};
}

}  // namespace velmora

/*
 * Lets many libcurl easy transfers run on one asio execution context without a thread of their
 * own. perform_transfer gets the CurlMultiService of the calling task's context and gives it the
 * easy handle, with a completion that posts the result back to the task's executor. The service
 * adds the handle to one multi handle. libcurl then names the sockets to wait on through on_socket
 * and the next deadline through on_timer. Each readiness or timer expiry runs
 * curl_multi_socket_action under the mutex, and the transfers it finished are completed after the
 * lock is let go. Shutdown marks the service stopped, detaches every pending handle and drops
 * their completions.
 */
#include "base/curl_transport.hpp"

#include <poll.h>

#include <asio/async_result.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/query.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/c_ptr.hpp"

namespace velmora {

namespace {

using CurlMulti = UniqueCPtr<CURLM, curl_multi_cleanup>;
using Completion = std::function<void(CURLcode)>;
using Finished = std::vector<std::pair<Completion, CURLcode>>;

// One socket libcurl asked to watch. The descriptor never owns the socket: libcurl opens and
// closes it, and says so (CURL_POLL_REMOVE) before it closes it.
struct Watch {
  explicit Watch(const asio::any_io_executor& executor) : descriptor(executor) {}

  asio::posix::stream_descriptor descriptor;
  int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
  // True while a wait for that readiness is queued or posted, so arm never queues a second one;
  // on_ready clears it.
  bool read_armed = false;
  bool write_armed = false;
  // Set by release once libcurl removed the socket or the service shut down; waits that end later
  // do nothing, as the Watch lives on through the shared_ptr their handlers hold.
  bool closed = false;
};

// The multi handle of one execution context, with its sockets and its timer. Every call into
// libcurl happens with `mutex_` held, and so do libcurl's callbacks, which it makes from inside
// those calls; completions run after the lock is let go.
class CurlMultiService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;  // NOLINT(readability-identifier-naming): asio's

  explicit CurlMultiService(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  ~CurlMultiService() override { shutdown(); }

  // A refusal (service stopped, no multi handle) calls done at once with a failure code instead of
  // starting the transfer.
  void start(const asio::any_io_executor& executor, CURL* easy, Completion done) {
    CURLcode refused = CURLE_OK;
    {
      std::lock_guard hold(mutex_);
      if (stopped_) {
        refused = CURLE_ABORTED_BY_CALLBACK;
      } else if (!ready(executor)) {
        refused = CURLE_FAILED_INIT;
      } else {
        // Stored before the handle is added, so a failed add can take the completion back and call
        // it.
        pending_.emplace(easy, std::move(done));
        // Adding the handle sets the timer; the transfer starts when it fires.
        if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
          done = std::move(pending_.at(easy));
          pending_.erase(easy);
          refused = CURLE_FAILED_INIT;
        }
      }
    }
    // done runs outside the lock, as completions do in on_ready and the timer handler.
    if (refused != CURLE_OK) {
      done(refused);
    }
  }

 private:
  // Handles are removed while multi_ still exists, so libcurl never finishes them later; their
  // completions are moved out and destroyed only after the lock is let go.
  void shutdown() override {
    std::map<CURL*, Completion> dropped;
    {
      std::lock_guard hold(mutex_);
      stopped_ = true;
      if (multi_) {
        for (const auto& entry : pending_) {
          curl_multi_remove_handle(multi_.get(), entry.first);
        }
      }
      dropped.swap(pending_);
      for (auto& entry : watches_) {
        release(*entry.second);
      }
      watches_.clear();
      multi_.reset();  // closes the connections it kept
      timer_.reset();
    }
    // Drops the tasks that waited on these transfers; their frames free the easy handles.
    dropped.clear();
  }

  // Creates the multi handle lazily on the first start, binding its sockets and timer to the
  // executor of that first caller; later callers reuse it.
  bool ready(const asio::any_io_executor& executor) {
    if (multi_) {
      return true;
    }
    if (!curl_ready()) {
      return false;
    }
    multi_.reset(curl_multi_init());
    if (!multi_) {
      return false;
    }
    executor_ = executor;
    timer_.emplace(executor);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &CurlMultiService::on_socket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &CurlMultiService::on_timer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
    return true;
  }

  // Marks the watch closed first, so a wait that completes afterwards, aborted or already posted,
  // does nothing.
  static void release(Watch& watch) {
    watch.closed = true;
    if (watch.descriptor.is_open()) {
      (void)watch.descriptor.release();  // cancels its waits; the socket stays libcurl's
    }
  }

  // No exception may cross libcurl's frames, so any exception becomes -1, libcurl's error return
  // for this callback.
  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) noexcept {
    try {
      static_cast<CurlMultiService*>(user)->watch_socket(socket, what);
      return 0;
    } catch (...) {
      return -1;
    }
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
    try {
      static_cast<CurlMultiService*>(user)->set_timer(timeout_ms);
      return 0;
    } catch (...) {
      return -1;
    }
  }

  // what is a mask of CURL_POLL_IN and CURL_POLL_OUT, or CURL_POLL_REMOVE; a new socket gets a
  // Watch whose descriptor adopts it, and a known one just has its wanted bits replaced before arm
  // adds any missing wait.
  void watch_socket(curl_socket_t socket, int what) {
    const auto found = watches_.find(socket);
    if (what == CURL_POLL_REMOVE) {
      if (found != watches_.end()) {
        release(*found->second);
        watches_.erase(found);
      }
      return;
    }
    std::shared_ptr<Watch> watch;
    if (found != watches_.end()) {
      watch = found->second;
    } else {
      watch = std::make_shared<Watch>(executor_);
      watch->descriptor.assign(socket);
      watches_.emplace(socket, watch);
    }
    watch->wanted = what;
    arm(socket, watch);
  }

  // Waits for each readiness libcurl asked for and is not yet waited for. The reactor reports
  // edges, and libcurl may leave bytes unread, so a socket that is ready now is served at once.
  void arm(curl_socket_t socket, const std::shared_ptr<Watch>& watch) {
    // armed refers into the Watch, which each handler keeps alive through its captured shared_ptr.
    const auto wait = [&](bool& armed, short events, int action) {
      armed = true;
      pollfd probe{socket, events, 0};
      if (::poll(&probe, 1, 0) > 0) {
        // Posted rather than called, because arm runs with mutex_ held and on_ready takes that
        // mutex.
        asio::post(executor_, [this, socket, watch, &armed, action] {
          on_ready(socket, watch, armed, action, {});
        });
        return;
      }
      watch->descriptor.async_wait(events == POLLIN ? asio::posix::descriptor_base::wait_read
                                                    : asio::posix::descriptor_base::wait_write,
                                   [this, socket, watch, &armed, action](asio::error_code error) {
                                     on_ready(socket, watch, armed, action, error);
                                   });
    };
    if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->read_armed) {
      wait(watch->read_armed, POLLIN, CURL_CSELECT_IN);
    }
    if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->write_armed) {
      wait(watch->write_armed, POLLOUT, CURL_CSELECT_OUT);
    }
  }

  // Clears the armed flag, lets libcurl serve the socket, then re-arms from the wanted bits, which
  // libcurl may just have changed through on_socket.
  void on_ready(curl_socket_t socket, const std::shared_ptr<Watch>& watch, bool& armed, int action,
                asio::error_code error) {
    Finished finished;
    {
      std::lock_guard hold(mutex_);
      armed = false;
      // An aborted wait comes from release, after which the socket is no longer watched.
      if (stopped_ || watch->closed || error == asio::error::operation_aborted) {
        return;
      }
      // A failed wait is reported to libcurl as CURL_CSELECT_ERR on that socket.
      act(socket, error ? CURL_CSELECT_ERR : action, finished);
      // act may have removed the socket through on_socket with CURL_POLL_REMOVE, so it is re-armed
      // only while still watched.
      if (!watch->closed) {
        arm(socket, watch);
      }
    }
    complete(finished);
  }

  // libcurl keeps one deadline at a time. Each call bumps the generation, so a handler already
  // queued for an older deadline, which cancel cannot stop, does nothing. A negative timeout asks
  // for no timer.
  void set_timer(long timeout_ms) {
    ++timer_generation_;
    if (timeout_ms < 0) {
      timer_->cancel();
      return;
    }
    timer_->expires_after(std::chrono::milliseconds(timeout_ms));
    timer_->async_wait([this, generation = timer_generation_](asio::error_code error) {
      Finished finished;
      {
        std::lock_guard hold(mutex_);
        if (error || stopped_ || generation != timer_generation_) {
          return;
        }
        // CURL_SOCKET_TIMEOUT with no events lets libcurl run its timeouts and start newly added
        // transfers.
        act(CURL_SOCKET_TIMEOUT, 0, finished);
      }
      complete(finished);
    });
  }

  // Runs libcurl for one socket or the timer, then collects every finished transfer: its handle
  // leaves the multi handle and its completion moves into finished, for the caller to run after
  // unlocking.
  void act(curl_socket_t socket, int events, Finished& finished) {
    int running = 0;
    curl_multi_socket_action(multi_.get(), socket, events, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) {
        continue;
      }
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(multi_.get(), easy);
      // A handle with no stored completion yields an empty node and is skipped.
      if (auto node = pending_.extract(easy)) {
        finished.emplace_back(std::move(node.mapped()), code);
      }
    }
  }

  static void complete(Finished& finished) {
    for (auto& [done, code] : finished) {
      done(code);
    }
  }

  std::mutex mutex_;
  bool stopped_ = false;
  CurlMulti multi_;
  asio::any_io_executor executor_;
  std::optional<asio::steady_timer> timer_;
  // Counts set_timer calls; a timer handler acts only if no later call has come.
  unsigned long timer_generation_ = 0;
  // One Watch per socket libcurl asked to watch, until it says CURL_POLL_REMOVE or the service
  // shuts down.
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  // The completion of each transfer in flight, keyed by its easy handle.
  std::map<CURL*, Completion> pending_;
};

}  // namespace

bool curl_ready() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

Task<CURLcode> perform_transfer(CURL* easy) {
  const auto executor = co_await asio::this_coro::executor;
  auto& service =
      asio::use_service<CurlMultiService>(asio::query(executor, asio::execution::context));
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(CURLcode)>(
      [&service, &executor, easy](auto handler) {
        // Held in a shared_ptr because std::function needs a copyable callable and the awaitable's
        // handler can only be moved.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        // Resumes the task through its own executor, never inside a libcurl call.
        service.start(executor, easy, [shared](CURLcode code) {
          auto target = asio::get_associated_executor(*shared);
          asio::post(target, [shared, code] { (*shared)(code); });
        });
      },
      asio::use_awaitable);
}

}  // namespace velmora

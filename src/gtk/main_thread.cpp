/*
 * Runs work on the thread that owns the GLib default main context. All state lives in a Shared
 * object held by shared_ptr, so queued jobs and waiting callers keep it alive after the MainThread
 * is gone. post and invoke need adopt_current_thread to have named an owner first; post queues
 * work without waiting, invoke runs it at once on the owner thread or queues it and blocks until
 * it ran or the loop ended. Once end or the destructor has run, queued jobs skip their work and
 * waiters wake.
 */
#include "gtk/main_thread.hpp"

#include <glib.h>

#include <utility>

#include "gtk/signal.hpp"

namespace velmora::gtk {

struct MainThread::Job {
  std::shared_ptr<Shared> shared;
  std::function<void()> work;

  // The source is always removed, so each job runs at most once, and not at all once ended is set.
  static gboolean run(gpointer data) noexcept {
    auto* job = static_cast<Job*>(data);
    {
      std::lock_guard hold(job->shared->mutex);
      if (job->shared->ended) {
        return G_SOURCE_REMOVE;
      }
    }
    guarded("main-thread work", [&] { job->work(); });
    return G_SOURCE_REMOVE;
  }

  // Called by the context when the source goes, whether or not the work ran.
  static void release(gpointer data) noexcept { delete static_cast<Job*>(data); }

  // Hands the job to the default main context, which owns it from then on.
  static void queue(Job* job) {
    GSource* source = g_idle_source_new();
    // An idle source would otherwise run at idle priority, behind ordinary events.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &Job::run, job, &Job::release);
    g_source_attach(source, g_main_context_default());
    // The context keeps its own reference to the attached source.
    g_source_unref(source);
  }
};

MainThread::MainThread() : shared_(std::make_shared<Shared>()) {}

MainThread::~MainThread() {
  {
    std::lock_guard hold(shared_->mutex);
    shared_->ended = true;
  }
  shared_->done.notify_all();
}

void MainThread::adopt_current_thread() {
  std::lock_guard hold(shared_->mutex);
  shared_->owner = std::this_thread::get_id();
}

bool MainThread::is_main_thread() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->owner == std::this_thread::get_id();
}

bool MainThread::post(std::function<void()> work) {
  {
    std::lock_guard hold(shared_->mutex);
    // Without an adopted owner no thread is known to run the loop, so nothing is queued.
    if (shared_->ended || !shared_->owner) {
      return false;
    }
  }
  Job::queue(new Job{shared_, std::move(work)});
  return true;
}

bool MainThread::invoke(std::function<void()> work) {
  // Waiting here on the owner thread would block the very loop that has to run the job.
  if (is_main_thread()) {
    if (ended()) {
      return false;
    }
    work();
    return true;
  }
  // The job refers to this frame; it runs only while the loop has not ended, and this waiter
  // stays until it ran or the loop ended, whichever comes first.
  bool ran = false;
  auto shared = shared_;
  // shared is captured by value so the mutex and condition variable outlive this MainThread while
  // the job is queued.
  auto body = [&work, &ran, shared] {
    work();
    {
      std::lock_guard hold(shared->mutex);
      ran = true;
    }
    shared->done.notify_all();
  };
  {
    std::lock_guard hold(shared_->mutex);
    if (shared_->ended || !shared_->owner) {
      return false;
    }
  }
  Job::queue(new Job{shared_, std::move(body)});
  std::unique_lock hold(shared_->mutex);
  shared_->done.wait(hold, [&] { return ran || shared_->ended; });
  return ran;
}

void MainThread::end() {
  {
    std::lock_guard hold(shared_->mutex);
    shared_->ended = true;
  }
  shared_->done.notify_all();
}

bool MainThread::ended() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->ended;
}

}  // namespace velmora::gtk

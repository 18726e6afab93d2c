/*
 * Names threads and runs queued jobs on a bounded set of them. Spawning appends a job under the
 * state's mutex, starts another thread if the waiting ones cannot cover the queue, and wakes one.
 * Pool threads loop in State::run, taking jobs from the front and releasing the mutex while a job
 * runs. Shutdown sets a flag that refuses new jobs but lets the queue drain before the threads are
 * joined.
 */
#include "quernix/common/thread.h"

#include <pthread.h>

#include "quernix/common/log.h"

namespace quernix {

namespace {
constexpr std::string_view kThreadLog = "quernix::common::thread";
thread_local std::string t_thread_name;
}  // namespace

void set_current_thread_name(std::string name) {
  // On Linux pthread_setname_np rejects a name over 15 bytes instead of cutting it, so the system
  // gets a shortened copy.
  std::string os_name = name.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), os_name.c_str());
  t_thread_name = std::move(name);
}

const std::string& current_thread_name() { return t_thread_name; }

std::expected<std::unique_ptr<ThreadPool>, std::string> ThreadPool::create(
    std::size_t num_threads, const std::function<std::string(std::size_t)>& name_of) {
  std::unique_ptr<ThreadPool> pool = create_lazy(num_threads, name_of);
  std::optional<std::string> failed;
  {
    std::lock_guard lock(pool->state_->mutex);
    for (std::size_t i = 0; i < num_threads && !failed; ++i) failed = pool->start_thread_locked();
  }
  // Shutdown joins the threads that did start, so a failed creation leaves none behind.
  if (failed) {
    pool->shutdown();
    return std::unexpected(std::move(*failed));
  }
  return pool;
}

std::unique_ptr<ThreadPool> ThreadPool::create_lazy(std::size_t num_threads,
                                                    std::function<std::string(std::size_t)> name_of) {
  std::unique_ptr<ThreadPool> pool(new ThreadPool());
  pool->max_threads_ = num_threads;
  pool->name_of_ = std::move(name_of);
  return pool;
}

std::optional<std::string> ThreadPool::start_thread_locked() {
  try {
    // The new thread blocks on the mutex in run until the caller releases it, so its id is in ids
    // before it can take a job. name_of_ is called with that mutex held and must not call back
    // into the pool.
    threads_.emplace_back([state = state_, name = name_of_(threads_.size())]() mutable {
      set_current_thread_name(std::move(name));
      state->run();
    });
  } catch (const std::system_error& e) {
    return std::string(e.code().message());
  }
  state_->ids.push_back(threads_.back().get_id());
  return std::nullopt;
}

std::size_t ThreadPool::num_started() const {
  std::lock_guard lock(state_->mutex);
  return threads_.size();
}

ThreadPool::~ThreadPool() {
  shutdown();
  // Left joinable only when the last owner was one of the pool's own jobs: that thread cannot
  // join itself; it ends right after the job.
  for (auto& t : threads_) {
    if (t.joinable()) t.detach();
  }
}

std::expected<void, SpawnError> ThreadPool::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return std::unexpected(SpawnError{true, "pool shut down"});
    state_->jobs.push_back(std::move(job));
    // A notified thread counts as waiting until it wakes, hence the comparison with the queue
    // length: with one waiting thread, a first job starts nothing, but a second one queued before
    // it wakes gives 2 > 1 and starts another.
    if (state_->jobs.size() > state_->waiting && threads_.size() < max_threads_) {
      // If other threads exist, a failed start is not reported and the job stays queued for them.
      if (auto failed = start_thread_locked(); failed && threads_.empty()) {
        state_->jobs.pop_back();
        return std::unexpected(SpawnError{false, std::move(*failed)});
      }
    }
  }
  state_->wake.notify_one();
  return {};
}

bool ThreadPool::wait_idle_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, timeout,
                               [&] { return state_->jobs.empty() && state_->running == 0; });
}

bool ThreadPool::on_pool_thread() const {
  const auto me = std::this_thread::get_id();
  std::lock_guard lock(state_->mutex);
  for (const auto& id : state_->ids) {
    if (id == me) return true;
  }
  return false;
}

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (on_pool_thread()) return;
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void ThreadPool::State::run() {
  // The lock is held from a job's end until the wait: a thread that has just finished counts as
  // waiting before anyone can see the pool idle, so the next spawn reuses it instead of starting
  // another thread.
  std::unique_lock lock(mutex);
  for (;;) {
    ++waiting;
    wake.wait(lock, [&] { return stopping || !jobs.empty(); });
    --waiting;
    // The queue can be empty here only when stopping, so jobs accepted before shutdown still run.
    if (jobs.empty()) return;
    std::function<void()> job = std::move(jobs.front());
    jobs.pop_front();
    ++running;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      log::error(kThreadLog, "A job of " + current_thread_name() + " panicked: " + e.what());
    } catch (...) {
      log::error(kThreadLog, "A job of " + current_thread_name() + " panicked");
    }
    job = nullptr;  // released before the pool counts it finished
    lock.lock();
    --running;
    if (running == 0 && jobs.empty()) idle.notify_all();
  }
}

}  // namespace quernix

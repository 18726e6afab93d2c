#pragma once

// Named threads with join handles that tell a returned value from a panic, and a fixed pool of
// named threads with a first-in, first-out job queue. Linux keeps 15 bytes of a thread name;
// the full name stays readable through current_thread_name.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quernix/common/error.h"

namespace quernix {

void set_current_thread_name(std::string name);
const std::string& current_thread_name();  // empty for threads not named through this

// A thread ended by an exception: its value is lost and its payload shows as "Any { .. }".
struct ThreadPanicked {
  std::string what;  // the exception's text, for logs
  static constexpr std::string_view kPayloadDebug = "Any { .. }";
};

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  ~JoinHandle() {
    // A handle is never dropped with its thread running: a thread that writes index files
    // must not outlive its owner.
    if (thread_.joinable()) thread_.join();
  }

  bool joinable() const { return thread_.joinable(); }
  std::expected<T, ThreadPanicked> join() {
    thread_.join();
    if (slot_->panicked) return std::unexpected(*slot_->panicked);
    return std::move(*slot_->value);
  }

 private:
  template <class U, class F>
  friend IoResult<JoinHandle<U>> spawn_named(std::string name, F fn);
  struct Slot {
    std::optional<T> value;
    std::optional<ThreadPanicked> panicked;
  };
  std::shared_ptr<Slot> slot_;
  std::thread thread_;
};

// Starts fn on a new thread with the given name; an error when the thread cannot be started.
template <class T, class F>
IoResult<JoinHandle<T>> spawn_named(std::string name, F fn) {
  JoinHandle<T> handle;
  handle.slot_ = std::make_shared<typename JoinHandle<T>::Slot>();
  try {
    handle.thread_ = std::thread([slot = handle.slot_, name = std::move(name),
                                  fn = std::move(fn)]() mutable {
      set_current_thread_name(std::move(name));
      try {
        slot->value.emplace(fn());
      } catch (const std::exception& e) {
        slot->panicked = ThreadPanicked{e.what()};
      } catch (...) {
        slot->panicked = ThreadPanicked{"unknown exception"};
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(IoError::from_errno(e.code().value()));
  }
  return handle;
}

// Why a pool did not take a job.
struct SpawnError {
  bool shut_down = false;  // else a thread it needed could not start
  std::string text;
};

// Up to a fixed number of named threads running jobs in submission order. A job that throws is
// logged and dropped; its thread goes on.
class ThreadPool {
 public:
  // Starts all threads at once, named by name_of(index). The error is the text of the failed
  // start.
  static std::expected<std::unique_ptr<ThreadPool>, std::string> create(
      std::size_t num_threads, const std::function<std::string(std::size_t)>& name_of);
  // Starts no thread yet: one starts when a job arrives and every started thread is busy, up
  // to num_threads, named by name_of(index) in the order they start. A pool given little work
  // costs no thread.
  static std::unique_ptr<ThreadPool> create_lazy(std::size_t num_threads,
                                                 std::function<std::string(std::size_t)> name_of);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Queues the job. Fails, and drops the job, once the pool is shut down, or when the job needs
  // a new thread that cannot start while none runs (with that start's error text).
  std::expected<void, SpawnError> spawn(std::function<void()> job);
  std::size_t num_started() const;
  // Waits until no job is queued or running, at most for the given time; true when idle.
  bool wait_idle_for(std::chrono::milliseconds timeout);
  // Takes no more jobs, runs the queued ones and joins the threads. Called from one of the
  // pool's own threads it only stops the intake; the threads end once the queue is empty.
  void shutdown();
  bool on_pool_thread() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    std::size_t running = 0;
    std::size_t waiting = 0;  // threads waiting for a job
    bool stopping = false;
    std::vector<std::thread::id> ids;
    void run();
  };
  ThreadPool() : state_(std::make_shared<State>()) {}
  // With the state's mutex held.
  std::optional<std::string> start_thread_locked();

  std::shared_ptr<State> state_;  // shared with the threads, so a detached thread stays sound
  std::size_t max_threads_ = 0;
  std::function<std::string(std::size_t)> name_of_;
  std::vector<std::thread> threads_;  // grows under the state's mutex until shutdown
};

}  // namespace quernix

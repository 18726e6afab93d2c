#include "quernix/directory/data_sync.h"

#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "quernix/common/process_id.h"

namespace quernix {

struct PendingDataSync::Request {
  iocb cb{};
  pid_t pid = 0;      // the process that submitted it
  bool done = false;  // under the context's mutex
  long long result = 0;
};

namespace {

IoResult<void> sync_now(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

// One context for the process, made on first use and kept: destroying a context waits for the
// kernel's grace period, tens of milliseconds. A child of fork has no context of its parent's,
// so it makes its own. Any thread may collect completions; it hands each to its request.
class Context {
 public:
  static Context& get() {
    static Context* context = new Context;  // never destroyed: requests may outlive exit handlers
    return *context;
  }

  // False when the request could not be submitted (the caller syncs itself).
  bool submit(PendingDataSync::Request& r) {
    std::unique_lock lock(mutex_);
    const pid_t pid = current_process_id();
    if (id_ == 0 || pid_ != pid) {
      if (tried_pid_ == pid && id_ == 0) return false;  // io_setup refused in this process
      aio_context_t id = 0;
      if (::syscall(SYS_io_setup, kDepth, &id) != 0) {
        tried_pid_ = pid;
        id_ = 0;
        return false;
      }
      id_ = id;
      pid_ = pid;
      tried_pid_ = pid;
      in_flight_ = 0;
      collecting_ = false;  // a copy of the parent's state, of a thread the child does not have
    }
    if (in_flight_ >= kDepth) return false;
    iocb* cbs[1] = {&r.cb};
    if (::syscall(SYS_io_submit, id_, 1, cbs) != 1) return false;
    ++in_flight_;
    r.pid = pid;
    return true;
  }

  long long wait(PendingDataSync::Request& r) {
    std::unique_lock lock(mutex_);
    while (!r.done) {
      if (collecting_) {
        completed_.wait(lock);
        continue;
      }
      collecting_ = true;
      const aio_context_t id = id_;
      lock.unlock();
      io_event events[16];
      long n;
      do {
        n = ::syscall(SYS_io_getevents, id, 1, 16, events, nullptr);
      } while (n < 0 && errno == EINTR);
      lock.lock();
      collecting_ = false;
      if (n < 0) panic("io_getevents failed on the data sync context");
      for (long i = 0; i < n; ++i) {
        auto* done =
            reinterpret_cast<PendingDataSync::Request*>(static_cast<uintptr_t>(events[i].data));
        done->result = static_cast<long long>(events[i].res);
        done->done = true;
        --in_flight_;
      }
      completed_.notify_all();
    }
    return r.result;
  }

 private:
  static constexpr unsigned kDepth = 128;
  std::mutex mutex_;
  std::condition_variable completed_;
  aio_context_t id_ = 0;
  pid_t pid_ = 0;
  pid_t tried_pid_ = 0;
  unsigned in_flight_ = 0;
  bool collecting_ = false;
};

}  // namespace

IoResult<PendingDataSync> PendingDataSync::start(int fd) {
  auto r = std::make_unique<Request>();
  r->cb.aio_fildes = static_cast<uint32_t>(fd);
  r->cb.aio_lio_opcode = IOCB_CMD_FDSYNC;
  r->cb.aio_data = reinterpret_cast<uintptr_t>(r.get());
  if (!Context::get().submit(*r)) {
    if (auto synced = sync_now(fd); !synced) return std::unexpected(synced.error());
    return PendingDataSync(nullptr);
  }
  return PendingDataSync(std::move(r));
}

PendingDataSync::PendingDataSync(std::unique_ptr<Request> r) : request_(std::move(r)) {}
PendingDataSync::PendingDataSync(PendingDataSync&&) noexcept = default;

PendingDataSync& PendingDataSync::operator=(PendingDataSync&& o) noexcept {
  if (this != &o) {
    (void)wait();
    request_ = std::move(o.request_);
  }
  return *this;
}

PendingDataSync::~PendingDataSync() { (void)wait(); }

IoResult<void> PendingDataSync::wait() {
  if (!request_) return {};
  std::unique_ptr<Request> r = std::move(request_);
  // A child of fork holds a copy of a request its parent submitted: it syncs the file itself.
  if (r->pid != current_process_id()) return sync_now(static_cast<int>(r->cb.aio_fildes));
  const long long result = Context::get().wait(*r);
  if (result < 0) return std::unexpected(IoError::from_errno(static_cast<int>(-result)));
  return {};
}

}  // namespace quernix

#pragma once
// The managed state of the local API server and its shutdown channel: a single-value
// broadcast, false until the sender fires it. Dropping the sender stops its server as a fire
// does. The server itself is in server.h.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvel {

struct ShutdownShared;

class ShutdownSender {
 public:
  ShutdownSender(ShutdownSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  ShutdownSender& operator=(ShutdownSender&& other) noexcept;
  ~ShutdownSender();
  void signal_shutdown() const;  // sets the value and wakes every receiver

 private:
  friend std::pair<ShutdownSender, class ShutdownReceiver> shutdown_channel();
  explicit ShutdownSender(std::shared_ptr<ShutdownShared> s) : shared_(std::move(s)) {}
  void drop();
  std::shared_ptr<ShutdownShared> shared_;
};

class ShutdownReceiver {
 public:
  bool fired() const;  // the value is true, or the sender is gone
  const std::shared_ptr<ShutdownShared>& shared() const { return shared_; }

 private:
  friend std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel();
  explicit ShutdownReceiver(std::shared_ptr<ShutdownShared> s) : shared_(std::move(s)) {}
  std::shared_ptr<ShutdownShared> shared_;
};

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel();

// Fires the sender held there, if any, under its lock; the sender stays in place.
void fire_shutdown_locked(std::mutex& lock, const std::optional<ShutdownSender>& sender);

// The running server's shutdown sender, its running flag and its port (0 when none runs), each
// behind its own lock, taken in that order when nested.
struct LocalApiState {
  std::mutex shutdown_mutex;
  std::optional<ShutdownSender> shutdown;  // guarded by shutdown_mutex
  std::mutex running_mutex;
  bool running = false;  // guarded by running_mutex; true from the bind until the end
  std::mutex port_mutex;
  std::uint16_t port = 0;  // guarded by port_mutex

  bool is_running();
  std::uint16_t current_port();
};

// The SSH agent's listener (app/ssh_agent/server.h): its shutdown sender and its running flag,
// each behind its own lock, neither held while the other is taken. Kept here, with the local
// API's own, since the agent is reached through the local API's services.
struct SshAgentState {
  std::mutex shutdown_mutex;
  std::optional<ShutdownSender> shutdown;  // guarded by shutdown_mutex
  std::mutex running_mutex;
  bool running = false;  // guarded by running_mutex; true from a start until the listener ends

  bool is_running();
};

}  // namespace sorvel

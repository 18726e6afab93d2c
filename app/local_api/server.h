#pragma once
// The local API's HTTP/1.1 server on 127.0.0.1. One server runs at a time per process
// (server_state.h): starting while one runs leaves it alone. A stop lets every open request
// finish (a browser-job long poll included), accepts nothing new, and closes the connections.
// The server library stays in server.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/local_api/server_state.h"
#include "app/state/awaitable.h"

namespace boost::asio {
class io_context;
}

namespace sorvel {

class LocalApiServices;

// Ends once the receiver's channel has fired or lost its sender. On a strand.
boost::asio::awaitable<void> wait_for_shutdown(const ShutdownReceiver& receiver);

// A bound listening socket on 127.0.0.1.
class LocalApiListener {
 public:
  LocalApiListener(LocalApiListener&&) noexcept;
  LocalApiListener& operator=(LocalApiListener&&) noexcept;
  ~LocalApiListener();
  std::uint16_t port() const;  // the port bound (the kernel's choice for port 0)

  struct Impl;
  explicit LocalApiListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl;
};

// Binds "127.0.0.1:{port}"; "Failed to bind {address}: {os error}". Logs "Local API server
// started on {address}".
std::expected<LocalApiListener, std::string> bind_local_api(boost::asio::io_context& io,
                                                            std::uint16_t port);

// What keeps connections from holding the server: a head must be whole within
// `head_timeout` of its first byte (or of the previous answer, for bytes already there), a
// connection waiting for its next request closes after `idle_timeout`, and at most
// `max_connections` are open: one more closes the connection that has waited longest without
// a request in progress (or is itself closed when every one has a request in progress). A
// request being answered is never timed out.
struct ServerLimits {
  std::chrono::milliseconds head_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::size_t max_connections = 1024;
};

// Serves connections until the shutdown condition, then drains them. "Server error: {}".
boost::asio::awaitable<std::expected<void, std::string>> serve_local_api(
    LocalApiListener listener, std::shared_ptr<LocalApiServices> services,
    ShutdownReceiver receiver, ServerLimits limits = {});

struct ServerHost {
  boost::asio::io_context* io = nullptr;                             // the async runtime's
  std::function<std::shared_ptr<LocalApiServices>()> make_services;  // made once per start
  ServerLimits limits;
};

enum class StartOutcome { Started, AlreadyRunning };

// Starts a server on `port` unless one runs: the services are made, the port bound and the
// state set here, at once; the serving runs as a task on the runtime until a stop, then clears
// the state and logs "Local API server stopped". A failure of the serving itself is handed to
// `on_serve_failure`. The bind's failure text, or "lock poisoned"; nothing changed then.
std::expected<StartOutcome, std::string> start_server(
    std::shared_ptr<LocalApiState> state, const ServerHost& host, std::uint16_t port,
    std::function<void(const std::string&)> on_serve_failure);

// The stop command's work: fires the running server's sender (and logs that it did).
void stop_server(LocalApiState& state);

}  // namespace sorvel

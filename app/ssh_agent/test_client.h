#pragma once
// A client of an agent socket speaking raw frames, for the agent's tests and benchmark.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/ssh_agent/protocol.h"
#include "app/ssh_keys/wire.h"

namespace sorvel::testing {

// A connected client of the agent socket speaking raw frames.
class RawClient {
 public:
  explicit RawClient(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawClient() { if (fd_ >= 0) ::close(fd_); }
  bool connected() const { return connected_; }
  // False when the agent closed the connection before taking every byte.
  bool send_raw(const ssh_agent::Bytes& b) {
    for (std::size_t done = 0; done < b.size();) {
      const ssize_t n = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send(const ssh_agent::Bytes& message) { return send_raw(ssh_agent::agent_frame(message)); }
  // The next answer's message, or none when the agent closed the connection.
  std::optional<ssh_agent::Bytes> receive() {
    std::uint8_t head[4];
    if (!read_all(head, 4)) return std::nullopt;
    const std::uint32_t n = (head[0] << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    ssh_agent::Bytes body(n);
    if (!read_all(body.data(), n)) return std::nullopt;
    return body;
  }
  std::optional<ssh_agent::Bytes> ask(const ssh_agent::Bytes& message) {
    send(message);  // a refused frame is seen on the read
    return receive();
  }

 private:
  bool read_all(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::read(fd_, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
};

inline ssh_agent::Bytes sign_request(const ssh_agent::Bytes& blob, std::string_view data, std::uint32_t flags) {
  ssh_agent::Bytes m{ssh_agent::kSignRequest};
  ssh_agent::put_string(m, blob);
  ssh_agent::put_string(m, data);
  ssh_agent::put_u32(m, flags);
  return m;
}

}  // namespace sorvel::testing

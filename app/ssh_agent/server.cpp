/*
 * Runs a listener on a Unix socket and answers key listings and signature requests from the open
 * vault. start_agent spawns serve_agent_socket, whose accept loop hands each accepted descriptor
 * to its own handle_agent_connection task; that task cuts the byte stream into frames and answers
 * them one after another. A signature request must pass the gate in answer_sign_request before
 * sign_from_page reads the page again and loads the private key. Stopping ends the listener alone;
 * the shared SshAgentState holds its stop handle and running flag, each under its own mutex.
 */
#include "app/ssh_agent/server.h"

#include <utility>  // before Asio, see app/state/awaitable.h

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/core.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "app/local_api/access_log.h"
#include "app/local_api/approval_request.h"
#include "app/local_api/clients.h"
#include "app/local_api/desktop_services.h"
#include "app/local_api/rate_limit.h"
#include "app/local_api/server.h"
#include "app/local_api/server_state.h"
#include "app/local_api/services.h"
#include "app/pages/page_files.h"
#include "app/ssh_agent/signing.h"
#include "app/state/async_notify.h"
#include "app/vault/vault_state.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace ssh_agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using boost::system::error_code;
using Local = asio::local::stream_protocol;

namespace {

constexpr std::string_view kSshAgentServerLog = "sorvel_lib::ssh_agent::server";
// One id serves as rate-limit key, policy client and access-log client, so all connections of the
// agent share one per-minute count.
constexpr std::string_view kClientId = "ssh-agent";
constexpr std::string_view kClientName = "SSH agent";
constexpr std::string_view kOperation = "ssh.sign";

// Puts a failure into `ec` instead of throwing from co_await, so `ec` must live until the awaited
// operation ends; success clears it.
auto nothrow(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string server_errno_text(int e) {
  return std::error_code(e, std::system_category()).message();
}

// What a signature attempt carries from the key lookup to its access-log record.
struct SignContext {
  std::chrono::steady_clock::time_point start;
  fs::path root;
  std::string page;
  std::string label;
  std::uint32_t retention_months = 0;  // the access log's, from the config the gate read
};

void write_agent_access_log(LocalApiServices& services, const SignContext& ctx,
                            std::uint16_t status) {
  VaultState& vault = services.vault_state();
  AccessEntry e;
  e.ts = vault.clock().now();
  e.client_id = std::string(kClientId);
  e.client_name = std::string(kClientName);
  e.scope = ClientScope::Secrets;
  e.action = std::string(kOperation);
  e.method = "AGENT";
  e.target = ctx.page;
  e.status = status;
  const auto elapsed = vault.clock().steady() - ctx.start;
  // A negative span cast to an unsigned count would wrap: -5 ms would be logged as
  // 18446744073709551611.
  e.duration_ms = elapsed.count() < 0
                      ? 0
                      : static_cast<std::uint64_t>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  if (auto w = append_access_log(ctx.root, e, ctx.retention_months); !w)
    log::warn(kSshAgentServerLog, "[ssh-agent] access log write failed: {}", w.error());
}

// The reason goes to the log alone; the client gets the bare failure byte whatever went wrong.
Bytes refuse(std::string_view why) {
  log::info(kSshAgentServerLog, "[ssh-agent] signature refused: {}", why);
  return agent_failure();
}

// Steps after the gate: the page read afresh, its block, the private key, the signature.
std::expected<Bytes, std::string> sign_from_page(const SignContext& ctx, MasterKey master_key,
                                                 const SignRequest& request,
                                                 RsaBlindings& blindings) {
  // Read from disk because the key cache holds no private halves; after an approval wait the page
  // may also have changed or gone.
  auto page = read_page_file(ctx.root, ctx.page);
  if (!page) return std::unexpected(page.error().message());
  core::SecretString opened(decrypt_secret_blocks(page->content, master_key));
  const auto blocks = parse_secret_blocks(opened.view());
  // With two blocks of one label the first is taken, and the blob comparison below decides whether
  // it is the right one.
  auto block = std::find_if(blocks.begin(), blocks.end(),
                            [&](const SecretBlock& b) { return b.label == ctx.label; });
  if (block == blocks.end())
    return std::unexpected(fmt::format("no secret block '{}' on {}", ctx.label, ctx.page));
  auto key = load_private_key_from_block(block->fields);
  if (!key) return std::unexpected(key.error());
  // A block may declare another key's public line: never answer with a signature of a key
  // that the client did not ask for.
  if (key->public_key.blob != request.key_blob)
    return std::unexpected(
        fmt::format("signing failed: the private key of '{}' is not the listed key", ctx.label));
  return sign_agent_data(*key, request.data, request.flags, &blindings);
}

// Order matters here: each refusal past the key lookup writes one access-log record, and the count
// is taken before policy and approval, so a denied request uses up the limit too.
asio::awaitable<Bytes> answer_sign_request(LocalApiServices& services, const SignRequest& request) {
  VaultState& vault = services.vault_state();
  SignContext ctx;
  ctx.start = vault.clock().steady();
  auto root = vault.vault_path();
  auto master_key = vault.master_key();
  if (!root || !master_key) co_return refuse("vault is locked");
  {
    // The listing lives only in this scope; page and label are copied out, so no key list is held
    // while an approval is awaited.
    auto keys = collect_vault_keys(*root, master_key->span(), *vault.ssh_key_cache,
                                   vault.tree_watch().get());
    // Compared byte for byte with the blob the client sent. For a key kept on several pages the
    // first listed is used, and its page is what policy and approval judge.
    auto match = std::find_if(keys.begin(), keys.end(),
                              [&](const VaultSshKey& k) { return k.key_blob == request.key_blob; });
    if (match == keys.end()) co_return refuse("no such key in the vault");
    ctx.root = *root;
    ctx.page = match->page;
    ctx.label = match->label;
  }
  // Read at each signature, so a changed limit, access mode or retention counts from the next
  // request without a restart.
  const core::VaultConfig config = core::read_config(ctx.root);
  ctx.retention_months = config.access_log_retention_months;
  SecretReadLimiter& limiter = services.secret_read_limiter();
  const std::uint32_t limit = config.secret_read_rate_limit_per_minute;
  // Counts this request if the limit allows it: with a limit of 2 the third signature within a
  // minute gets Refused and status 429.
  auto counted = limiter.record_read(kClientId, limit, vault.clock().steady());
  if (auto* refused = std::get_if<SecretReadLimiter::Refused>(&counted)) {
    write_agent_access_log(services, ctx, 429);
    co_return refuse(fmt::format("rate limit of {} signatures a minute reached; retry in {} s",
                                 limit, refused->retry_after_secs));
  }
  const PolicyVerdict verdict = services.check_policy(agent_client_record(), kOperation, ctx.page);
  if (verdict.kind == PolicyVerdict::Kind::Deny) {
    write_agent_access_log(services, ctx, 403);
    co_return refuse(verdict.message);
  }
  // An explicit allow skips the question; only a verdict of NoPolicy falls back to the vault's
  // mode, which must be exactly "approve".
  if (verdict.kind == PolicyVerdict::Kind::NoPolicy && config.secret_access_mode == "approve") {
    ApprovalAsk ask{std::string(kClientId), std::string(kClientName), ctx.page,
                    fmt::format("ssh signature with '{}'", ctx.label),
                    limiter.recent_read_count(kClientId, vault.clock().steady())};
    const bool approved = co_await request_approval(services, ctx.root, std::move(ask));
    if (!approved) {
      write_agent_access_log(services, ctx, 403);
      co_return refuse("signature denied or not approved in time");
    }
  }
  auto signature =
      sign_from_page(ctx, master_key->span(), request, vault.ssh_key_cache->rsa_blindings());
  if (!signature) {
    write_agent_access_log(services, ctx, 500);
    co_return refuse(signature.error());
  }
  write_agent_access_log(services, ctx, 200);
  co_return encode_sign_response(*signature);
}

// Borrows the acceptor, which must outlive the loop: serve_agent_socket waits for `done` before
// its frame goes.
asio::awaitable<void> server_accept_loop(Local::acceptor& acceptor,
                                         std::shared_ptr<LocalApiServices> services,
                                         std::shared_ptr<AsyncNotify> ended,
                                         std::shared_ptr<bool> done) {
  for (;;) {
    error_code ec;
    co_await acceptor.async_wait(Local::acceptor::wait_read, nothrow(ec));
    // Cancelling aborts a pending wait; the is_open test catches a close that came while the loop
    // was not waiting, as during the pause below.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
    if (ec) {
      log::warn(kSshAgentServerLog, "[ssh-agent] accept failed: {}", ec.message());
      continue;
    }
    // Accepted by hand so the descriptor is close-on-exec and non-blocking from its first moment,
    // with no gap before a later fcntl.
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) continue;
      log::warn(kSshAgentServerLog, "[ssh-agent] accept failed: {}", server_errno_text(e));
      // Out of descriptors and the like: try again shortly rather than spin.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(nothrow(ec));
      continue;
    }
    // From here the descriptor belongs to the connection task, which closes it when it ends.
    // Spawned through the services, that task does not end with the listener.
    services->spawn([fd, services]() -> asio::awaitable<void> {
      co_await handle_agent_connection(fd, services);
    });
  }
  *done = true;
  ended->notify_all();
}

std::expected<void, std::string> set_up_socket(const fs::path& path, Local::acceptor& acceptor) {
  std::error_code fec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), fec);
    if (fec)
      return std::unexpected(
          fmt::format("cannot create {}: {}", path.parent_path().string(), fec.message()));
    ::chmod(path.parent_path().c_str(), 0700);
  }
  // bind fails with EADDRINUSE when the path exists, so a file left by an earlier run has to go
  // first.
  if (fs::exists(path, fec)) {
    fs::remove(path, fec);
    if (fec) return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), fec.message()));
  }
  auto cannot_listen = [&](int e) {
    return std::unexpected(
        fmt::format("cannot listen on {}: {}", path.string(), server_errno_text(e)));
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // sun_path must also hold the closing NUL: with Linux's 108 bytes a path of 107 fits and one of
  // 108 is refused.
  if (p.size() >= sizeof(addr.sun_path)) return cannot_listen(ENAMETOOLONG);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return cannot_listen(errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int e = errno;
    ::close(fd);
    return cannot_listen(e);
  }
  // Restricted before anyone can connect: the umask's modes never face a peer.
  auto restrict_socket = [&]() -> std::expected<void, std::string> {
    if (::chmod(p.c_str(), 0600) == 0) return {};
    return std::unexpected(fmt::format("cannot restrict {}: {}", p, server_errno_text(errno)));
  };
  if (auto r = restrict_socket(); !r) {
    ::close(fd);
    return r;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::close(fd);
    return cannot_listen(e);
  }
  error_code ec;
  // On success the acceptor owns the descriptor, so a later failure closes it through the
  // acceptor; until then it is closed by hand.
  acceptor.assign(Local(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(fmt::format("cannot listen on {}: {}", p, ec.message()));
  }
  if (auto r = restrict_socket(); !r) {
    acceptor.close(ec);
    return r;
  }
  return {};
}

}  // namespace

ClientToken agent_client_record() {
  ClientToken c;
  c.id = std::string(kClientId);
  c.name = std::string(kClientName);
  c.scope = ClientScope::Secrets;
  c.created_at = core::SystemClock::instance().now();
  return c;
}

std::vector<VaultSshKey> agent_vault_keys(LocalApiServices& services) {
  VaultState& vault = services.vault_state();
  auto root = vault.vault_path();
  auto master_key = vault.master_key();
  if (!root || !master_key) return {};
  return collect_vault_keys(*root, master_key->span(), *vault.ssh_key_cache,
                            vault.tree_watch().get());
}

// `request` is held by reference across the waits below, so the caller must keep it alive until
// the answer is there.
asio::awaitable<Bytes> answer_agent_request(LocalApiServices& services, const AgentRequest& request) {
  if (std::holds_alternative<RequestIdentities>(request))
    co_return encode_identities_answer(agent_vault_keys(services));
  if (const auto* sign = std::get_if<SignRequest>(&request))
    co_return co_await answer_sign_request(services, *sign);
  log::debug(kSshAgentServerLog, "[ssh-agent] unsupported request {}",
             std::get<OtherRequest>(request).type);
  co_return agent_failure();
}

// The descriptor is closed by hand until the socket has taken it; then the socket's destructor
// does it on each co_return.
asio::awaitable<void> handle_agent_connection(int fd, std::shared_ptr<LocalApiServices> services) {
  ucred peer{};
  socklen_t peer_len = sizeof(peer);
  // The kernel recorded these credentials when the peer connected, so the peer cannot choose them.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0) {
    log::debug(kSshAgentServerLog, "[ssh-agent] connection closed: {}", server_errno_text(errno));
    ::close(fd);
    co_return;
  }
  if (peer.uid != ::getuid() && peer.uid != 0) {
    log::debug(kSshAgentServerLog, "[ssh-agent] connection closed: peer uid {} refused", peer.uid);
    ::close(fd);
    co_return;
  }
  error_code ec;
  Local::socket socket(co_await asio::this_coro::executor);
  socket.assign(Local(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return;
  }
  // Reads and writes are tried at once and waited for only when the socket cannot take them:
  // a request costs one wait for its bytes, not a hand-over between threads per read and write.
  socket.non_blocking(true, ec);
  Bytes in;               // received, not yet answered
  std::size_t taken = 0;  // of `in`, answered
  std::array<std::uint8_t, 16384> chunk;
  for (;;) {
    // Answers each whole frame in the buffer before reading more. Two one-byte messages, 00 00 00
    // 01 0b and 00 00 00 01 63, received together move `taken` from 0 to 5 to 10.
    while (in.size() - taken >= 4) {
      const std::uint8_t* head = in.data() + taken;
      const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                   (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
      // Judged from the length bytes alone, so an oversized body is never waited for; a zero
      // length would leave no type byte.
      if (length == 0 || length > kMaxAgentMessage) {
        log::debug(kSshAgentServerLog,
                   "[ssh-agent] connection closed: agent message of {} bytes refused", length);
        co_return;
      }
      // The body is still partly under way: a length of 10 with 6 bytes here goes back to reading,
      // and the length is worked out again next time.
      if (in.size() - taken - 4 < length) break;
      const ByteView body(head + 4, length);
      Bytes answer;
      auto request = parse_agent_request(body);
      taken += 4 + length;
      if (!request) {
        // The frame's bounds are known even when its content does not read, so the connection can
        // go on with the next frame.
        log::debug(kSshAgentServerLog, "[ssh-agent] bad request: {}", request.error());
        answer = agent_failure();
      } else {
        answer = co_await answer_agent_request(*services, *request);
      }
      const Bytes frame = agent_frame(answer);
      std::size_t sent = 0;
      while (sent < frame.size()) {
        // Returns 0 with would_block when the socket is full, so `sent` stays true and the waiting
        // write takes up exactly the rest.
        sent += socket.write_some(asio::buffer(frame.data() + sent, frame.size() - sent), ec);
        if (ec == asio::error::would_block) {
          co_await asio::async_write(socket, asio::buffer(frame.data() + sent, frame.size() - sent),
                                     nothrow(ec));
          if (!ec) sent = frame.size();
        }
        if (ec) co_return;
      }
    }
    if (taken > 0) {
      // Dropped once for the whole batch of frames; the start of an unfinished frame moves to the
      // front.
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(taken));
      taken = 0;
    }
    const std::size_t got = socket.read_some(asio::buffer(chunk), ec);
    in.insert(in.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (ec == asio::error::would_block) {
      co_await socket.async_wait(Local::socket::wait_read, nothrow(ec));
      // The wait brings no bytes, so the read is tried again; a failed wait falls through to the
      // error handling.
      if (!ec) continue;
    }
    // The end within a frame's length is quiet, as a peer closing between requests is.
    if (ec == asio::error::eof && in.size() < 4) co_return;
    if (ec) {
      log::debug(kSshAgentServerLog, "[ssh-agent] connection closed: {}", ec.message());
      co_return;
    }
  }
}

asio::awaitable<std::expected<void, std::string>> serve_agent_socket(
    fs::path path, std::shared_ptr<LocalApiServices> services, ShutdownReceiver shutdown) {
  Local::acceptor acceptor(co_await asio::this_coro::executor);
  if (auto set_up = set_up_socket(path, acceptor); !set_up) co_return set_up;
  // The accept loop still uses `ended` after setting `done`, when this function may already be
  // returning, so both are shared.
  auto ended = std::make_shared<AsyncNotify>();
  auto done = std::make_shared<bool>(false);
  asio::co_spawn(acceptor.get_executor(), server_accept_loop(acceptor, services, ended, done),
                 asio::detached);
  co_await wait_for_shutdown(shutdown);
  error_code ec;
  // Cancelling wakes the loop's wait and closing stops it at its next test. The flag is then
  // looked at each second at the latest, so a notification missed between test and wait costs only
  // a delay.
  acceptor.cancel(ec);
  acceptor.close(ec);
  while (!*done) co_await ended->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  std::error_code fec;
  fs::remove(path, fec);
  co_return std::expected<void, std::string>();
}

std::expected<fs::path, std::string> start_agent(SshAgentState& state,
                                                 std::shared_ptr<LocalApiServices> services) {
  if (state.is_running()) return agent_socket_path();
  auto path = agent_socket_path();
  if (!path) return path;
  // The stop handle and the flag are in place before the spawn: a task failing at once clears
  // both, and setting them afterwards would leave the state running with nothing behind it.
  auto [sender, receiver] = shutdown_channel();
  {
    std::lock_guard lock(state.shutdown_mutex);
    state.shutdown = std::move(sender);
  }
  {
    std::lock_guard lock(state.running_mutex);
    state.running = true;
  }
  auto shared_receiver = std::make_shared<ShutdownReceiver>(std::move(receiver));
  services->spawn([path = *path, services, shared_receiver]() -> asio::awaitable<void> {
    auto served = co_await serve_agent_socket(path, services, *shared_receiver);
    if (!served) log::error(kSshAgentServerLog, "[ssh-agent] stopped: {}", served.error());
    SshAgentState& agent = services->ssh_agent_state();
    // "Not running" is the last this task says to the state: whoever waits for it may then
    // drop the state, or start a new agent whose stop handle must not be taken here.
    std::optional<ShutdownSender> dropped;
    {
      std::lock_guard lock(agent.shutdown_mutex);
      // Moved out so the sender is destroyed after the lock is released; a moved-from optional
      // still holds a value, hence the reset.
      dropped = std::move(agent.shutdown);
      agent.shutdown.reset();
    }
    {
      std::lock_guard lock(agent.running_mutex);
      agent.running = false;
    }
  });
  log::info(kSshAgentServerLog, "[ssh-agent] listening on {}", path->string());
  return path;
}

std::expected<fs::path, std::string> start_desktop_agent(const std::shared_ptr<DesktopHost>& host) {
  auto services = std::make_shared<DesktopServices>(host);
  return start_agent(services->ssh_agent_state(), services);
}

// With no stop handle stored nothing happens, so a second stop has no effect.
void stop_agent(SshAgentState& state) { fire_shutdown_locked(state.shutdown_mutex, state.shutdown); }

}  // namespace ssh_agent
}  // namespace sorvel

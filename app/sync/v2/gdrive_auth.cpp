/*
 * Obtains Google Drive tokens through the browser and stores them, sealed, as the vault's sync
 * state. gdrive_auth() reads the client from the environment and calls authorize_gdrive(), which
 * opens a LoopbackListener, sends the browser to the consent page, checks the answer and exchanges
 * its code for tokens. Only then does it take the build mutex, close the running engine and write
 * the new state. The long wait for the browser therefore holds no lock, and a refused or timed-out
 * authorisation leaves the present sync setup untouched. The options shared between callers sit
 * behind a mutex of their own.
 */
#include "app/sync/v2/gdrive_auth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "app/net/http_client.h"
#include "app/sync/v2/account_link.h"
#include "app/sync/v2/hosted.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/vault_state.h"
#include "app/xdg/open_external.h"
#include "core/crypto/aead.h"
#include "core/sync/sync_state.h"
#include "core/util/encoding.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/random.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

using core::SyncError;
using core::SyncResult;
using nlohmann::ordered_json;

// Readers get a copy of the options, so the lock is held for the copy and not for the length of an
// authorisation.
std::mutex g_options_mutex;
GdriveOAuthOptions g_options;  // guarded by g_options_mutex

// Base64 in the URL alphabet without padding, so the result can go into a query without
// percent-encoding. The bytes FB FF, "+/8=" in plain base64, become "-_8".
std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string s = core::base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

// Returns n random bytes as URL text: 32 bytes give 43 characters, the shortest code verifier PKCE
// allows, and 16 bytes give 22. A failing random source is an error, never weaker text.
SyncResult<std::string> random_text(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  if (!core::fill_random(bytes)) return std::unexpected(SyncError::other("random source failed"));
  return base64url(bytes);
}

// A listening socket on 127.0.0.1 with a port of its own; closed with the object.
class LoopbackListener {
 public:
  // Binds and listens at once, so the port is known before the redirect address is built. A
  // constructor cannot return an error, so a failure shows through ok().
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // The port stays 0, which asks the kernel for a free one; getsockname below reads back which
    // it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd_);
      // Marks the listener as failed and keeps the destructor from closing the same descriptor
      // again.
      fd_ = -1;
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would hold the same descriptor, and the second destructor would close it again, perhaps
  // after the number had been given to another file.
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }

  // The query of the first request for `path`, answering each request with a short page.
  SyncResult<std::string> wait_for(std::string_view path, std::chrono::seconds limit) {
    // One deadline for the whole wait, on the steady clock: requests for other paths do not extend
    // it, and neither does a change of the system time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(SyncError::other("the browser did not come back in time"));
      pollfd p{fd_, POLLIN, 0};
      // A timeout and an interrupted poll both go back to the top, where the time left decides
      // whether to go on.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head = read_head(c, deadline);
      // "GET /callback?code=...&state=... HTTP/1.1"
      std::string target;
      // Anything but a GET leaves target empty, so it matches no path, gets the 404 page and the
      // wait goes on.
      if (head.starts_with("GET ")) {
        const std::size_t end = head.find(' ', 4);
        if (end != std::string::npos) target = head.substr(4, end - 4);
      }
      const std::string_view t = target;
      // The path is compared without its query: "/callback?code=x" matches "/callback", while a
      // browser's own request for "/favicon.ico" does not end the wait.
      const bool ours = t.substr(0, t.find('?')) == path;
      const std::string page = ours ? "<!doctype html><title>Sorvel</title><p>Google Drive is authorised. You can "
                                      "close this window."
                                    : "<!doctype html><title>Sorvel</title><p>Not found.";
      const std::string reply = std::string(ours ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                                "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
      (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
      // Copied into a new string because t points into target, which ends with this round. A
      // callback without a query yields an empty text, which authorize_gdrive turns down for its
      // missing state.
      if (ours) return t.find('?') == std::string_view::npos ? std::string() : std::string(t.substr(t.find('?') + 1));
    }
  }

 private:
  // Collects bytes up to the blank line that ends the request head. If the peer closes, fails or
  // falls silent, it returns what has arrived so far, and the caller judges that.
  static std::string read_head(int c, std::chrono::steady_clock::time_point deadline) {
    std::string head;
    char buf[2048];
    // The size is tested before each read, so the head can pass 16384 bytes by less than one
    // buffer before reading stops.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{c, POLLIN, 0};
      // Waits at most 10 seconds per read, and no longer than the overall deadline, so a
      // connection that sends nothing cannot use up the whole wait.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 10'000))) <= 0) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
  }

  int fd_ = -1;
  int port_ = 0;
};

// The value of `key` in a query text, percent-decoded ("+" as a space); none when absent.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  // Walks the pairs from the left, and the first match wins. In "a=1&b=x+y" the key b gives "x y";
  // a bare "b" without "=" gives an empty text, which differs from none.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (core::percent_decode(pair.substr(0, eq), true) == key)
      return eq == std::string_view::npos ? std::string() : core::percent_decode(pair.substr(eq + 1), true);
    // Must stop here on the last pair: npos + 1 wraps to 0, so remove_prefix would drop nothing
    // and the loop would not end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

SyncResult<std::string> vault_id_of_settings(const std::filesystem::path& root) {
  auto settings = read_settings_strict(root);
  if (!settings) return std::unexpected(settings.error());
  // find() on a JSON value that is not an object returns end(), so it can run ahead of the
  // is_object() test.
  auto it = settings->find("vault_id");
  if (!settings->is_object() || it == settings->end() || !it->is_string())
    return std::unexpected(SyncError::other("vault_id not set in config"));
  return it->get<std::string>();
}

}  // namespace

GdriveOAuthOptions gdrive_oauth_options() {
  std::lock_guard lock(g_options_mutex);
  return g_options;
}

void set_gdrive_oauth_options(GdriveOAuthOptions options) {
  std::lock_guard lock(g_options_mutex);
  g_options = std::move(options);
}

// Runs one complete authorisation and returns the tokens without storing them. It blocks for up to
// wait_for_browser and then for the token request.
SyncResult<GdriveTokens> authorize_gdrive(const std::string& client_id, const std::string& client_secret,
                                          const GdriveOAuthOptions& o) {
  LoopbackListener listener;
  if (!listener.ok()) return std::unexpected(SyncError::other("could not listen for the browser on 127.0.0.1"));
  // OAuth requires the same redirect address in the token request as in the consent request, so
  // both are built from this one string.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port()) + "/callback";
  // The verifier stays in this process until the token request; the browser sees just its SHA-256
  // digest. A code picked up on the way is of no use without it.
  auto verifier = random_text(32);
  if (!verifier) return std::unexpected(verifier.error());
  auto state = random_text(16);
  if (!state) return std::unexpected(state.error());
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier->data()), verifier->size(), digest.data());

  using core::percent_encode;
  // Google issues a refresh token for offline access, and prompt=consent makes it do so again for
  // an account that has agreed before. Without one the reply is turned down below.
  const std::string url = o.authorize_endpoint + "?response_type=code&client_id=" + percent_encode(client_id) +
                          "&redirect_uri=" + percent_encode(redirect) + "&scope=" + percent_encode(o.scope) +
                          "&code_challenge=" + base64url(digest) + "&code_challenge_method=S256&state=" + *state +
                          "&access_type=offline&prompt=consent";
  auto opened = o.open_browser ? o.open_browser(url) : shell::open_in_default_program(url);
  if (!opened) return std::unexpected(SyncError::other("the browser could not be opened: " + opened.error()));
  auto query = listener.wait_for("/callback", o.wait_for_browser);
  if (!query) return std::unexpected(query.error());
  // An answer for another attempt (or from another page) is not ours to take.
  if (query_value(*query, "state") != *state)
    return std::unexpected(SyncError::other("the authorisation answer does not belong to this attempt"));
  if (auto refused = query_value(*query, "error"))
    return std::unexpected(SyncError::other("Google refused the authorisation: " + *refused));
  auto code = query_value(*query, "code");
  if (!code || code->empty()) return std::unexpected(SyncError::other("the authorisation answer holds no code"));

  const std::string form = "grant_type=authorization_code&code=" + percent_encode(*code) +
                           "&redirect_uri=" + percent_encode(redirect) + "&client_id=" + percent_encode(client_id) +
                           "&client_secret=" + percent_encode(client_secret) + "&code_verifier=" + *verifier;
  net::HttpOptions ho;
  // Plain http is accepted for loopback addresses alone, and just when the options ask for it; the
  // form carries the client secret and the code.
  ho.allowed = o.allow_loopback_http ? net::AllowedAddresses::HttpsOrLoopbackHttp : net::AllowedAddresses::HttpsOnly;
  ho.total_timeout = std::chrono::seconds(60);
  ho.max_body_bytes = std::size_t{1} << 20;
  auto reply = net::http_request(
      {"POST", o.token_endpoint, {{"Content-Type", "application/x-www-form-urlencoded"}}, form}, ho);
  if (!reply) return std::unexpected(SyncError::http(reply.error().message));
  if (!is_success(*reply))
    return std::unexpected(SyncError::other("the token exchange failed: " + status_text(*reply)));
  auto doc = core::parse_json(reply->body);
  if (!doc || !doc->is_object()) return std::unexpected(SyncError::other("the token reply is not a JSON object"));
  GdriveTokens t;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto access = text("access_token");
  auto refresh = text("refresh_token");
  auto expires_in = i64_member(*doc, "expires_in");
  // All three are required: without the refresh token, access would end with the first access
  // token, and without the lifetime no expiry can be worked out.
  if (!access || !refresh || !expires_in)
    return std::unexpected(SyncError::other("the token reply lacks the access token, refresh token or lifetime"));
  t.access_token = std::move(*access);
  t.refresh_token = std::move(*refresh);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // The reply gives a lifetime, which is stored as a point in time: 3600 received at 1,000,000
  // becomes 1,003,600.
  t.expires_at = now + *expires_in;
  return t;
}

SyncResult<void> gdrive_auth(SyncV2Managed& sync, VaultState& vault, const GdriveOAuthOptions& options) {
  const char* id_env = std::getenv("GOOGLE_CLIENT_ID");
  const char* secret_env = std::getenv("GOOGLE_CLIENT_SECRET");
  // A variable set to an empty text counts as not configured, just like one that is missing.
  if (id_env == nullptr || *id_env == '\0' || secret_env == nullptr || *secret_env == '\0')
    return std::unexpected(
        SyncError::other("Google Drive credentials not configured (GOOGLE_CLIENT_ID / GOOGLE_CLIENT_SECRET)"));
  const std::string client_id = id_env;
  core::SecretString client_secret{std::string_view(secret_env)};
  auto tokens = authorize_gdrive(client_id, std::string(client_secret.view()), options);
  if (!tokens) return std::unexpected(tokens.error());

  // A running hosted-sync engine would write its own state over the one written below.
  std::lock_guard build(sync.build_mutex);
  // Needs build_mutex, taken just above and held until the function returns. Errors from here on
  // leave the engine closed and the stored state unwritten.
  sync.close_engine_locked();

  auto root = vault_root_of(vault);
  if (!root) return std::unexpected(root.error());
  auto vault_id = vault_id_of_settings(*root);
  if (!vault_id) return std::unexpected(vault_id.error());
  auto existing = core::load_sync_state_v2(*root);
  if (!existing) return std::unexpected(existing.error());
  // An existing device id is kept, so the device stays the same one across the change of backend;
  // a new id is made only when no state is stored.
  const std::string device_id = *existing ? (*existing)->device_id : new_device_id();

  // Asked for after the browser wait, so a vault whose key has left memory in the meantime ends
  // here, before the write.
  auto master = vault.master_key();
  if (!master) return std::unexpected(SyncError::other("the vault's master key is not in memory"));
  ordered_json record = ordered_json::object();
  record["access_token"] = tokens->access_token;
  record["refresh_token"] = tokens->refresh_token;
  record["expires_at"] = tokens->expires_at;
  core::SecretString record_text{std::string_view(core::dump_compact(record))};
  auto sealed_tokens = core::encrypt_string(master->span(), record_text.view());
  auto sealed_secret = core::encrypt_string(master->span(), client_secret.view());
  if (!sealed_tokens || !sealed_secret)
    return std::unexpected(SyncError::other("the Google Drive tokens could not be sealed"));
  ordered_json extra = ordered_json::object();
  // The tokens and the client secret go in sealed under the master key; client_id is stored as
  // plain text.
  extra["gdrive_tokens"] = *sealed_tokens;
  extra["client_id"] = client_id;
  extra["client_secret"] = *sealed_secret;

  // Starts from a fresh state, so nothing but the device id is carried over from the earlier one,
  // and the old backend's sync position does not reach the new one.
  core::SyncStateV2 state;
  state.backend = "gdrive";
  state.group_id = *vault_id;
  state.device_id = device_id;
  state.extra = core::dump_compact(extra);
  state.vault_id = *vault_id;
  return core::write_sync_state(*root, state);
}

}  // namespace sorvel

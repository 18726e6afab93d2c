/*
 * Keeps the client list in a JSON file: it parses the file strictly, writes it whole, and makes
 * each change as load, edit and save under an exclusive file lock. Registering checks its input
 * before taking the lock, then makes the token and stores its hash and hint, while the plain token
 * goes back to the caller. Revoking removes the client first and its approvals once the lock is
 * released. Token lookup works on a list that is already loaded and touches no file.
 */
#include "app/local_api/clients.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/core.h>

#include "app/local_api/approval.h"
#include "app/pages/memory_pages.h"
#include "app/vault/vault_init.h"
#include "core/pages/text.h"
#include "core/util/json.h"
#include "core/util/utf8.h"
#include "core/vault/atomic_write.h"

namespace sorvel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::size_t kMaxNameChars = 80;

std::string os_message(int err) { return std::error_code(err, std::generic_category()).message(); }

// An absent key and a value of the wrong type, null included, get different messages, both naming
// the key.
std::expected<std::string, std::string> text_field(const ordered_json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_string())
    return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
  return it->get<std::string>();
}

// The required fields are all read before any of them is interpreted, so a missing field is
// reported ahead of a bad scope or time. Unknown keys are ignored, and because a save writes only
// what the struct holds, they are gone from the file after the next change.
std::expected<ClientToken, std::string> read_client(const ordered_json& o) {
  if (!o.is_object()) return std::unexpected("invalid type: expected a client object");
  ClientToken c;
  auto id = text_field(o, "id");
  if (!id) return std::unexpected(id.error());
  auto name = text_field(o, "name");
  if (!name) return std::unexpected(name.error());
  auto scope = text_field(o, "scope");
  if (!scope) return std::unexpected(scope.error());
  auto hash = text_field(o, "token_hash");
  if (!hash) return std::unexpected(hash.error());
  auto hint = text_field(o, "hint");
  if (!hint) return std::unexpected(hint.error());
  auto created = text_field(o, "created_at");
  if (!created) return std::unexpected(created.error());
  auto parsed_scope = parse_scope_name(*scope);
  if (!parsed_scope)
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected `Notes` or `Secrets`", *scope));
  auto at = core::parse_rfc3339(*created);
  if (!at) return std::unexpected("created_at: " + at.error());
  c.id = std::move(*id);
  c.name = std::move(*name);
  c.scope = *parsed_scope;
  c.token_hash = std::move(*hash);
  c.hint = std::move(*hint);
  c.created_at = *at;
  // Absent and null both leave the list empty, which stands for every namespace. A wrong type must
  // therefore fail instead of being skipped, or a limited client would be widened.
  if (auto ns = o.find("namespaces"); ns != o.end() && !ns->is_null()) {
    if (!ns->is_array())
      return std::unexpected("invalid type for `namespaces`: expected a sequence");
    for (const auto& n : *ns) {
      if (!n.is_string()) return std::unexpected("invalid type in `namespaces`: expected a string");
      c.namespaces.push_back(n.get<std::string>());
    }
  }
  if (auto k = o.find("kind"); k != o.end() && !k->is_null()) {
    if (!k->is_string()) return std::unexpected("invalid type for `kind`: expected a string");
    c.kind = k->get<std::string>();
  }
  return c;
}

std::expected<ClientRegistry, std::string> parse_registry(std::string_view text) {
  auto doc = core::parse_ordered_json(text);
  if (!doc) return std::unexpected(doc.error().message);
  if (!doc->is_object()) return std::unexpected("invalid type: expected a registry object");
  ClientRegistry reg;
  // Applies to a file that has no `version`. A missing file never gets here and keeps the struct's
  // 0.
  reg.version = 1;
  if (auto v = doc->find("version"); v != doc->end()) {
    // Negative numbers and fractions are not unsigned in the parsed document, and the range test
    // covers the rest, so the narrowing below loses nothing.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0xffffffffu)
      return std::unexpected("invalid value for `version`: expected u32");
    reg.version = v->get<std::uint32_t>();
  }
  if (auto cs = doc->find("clients"); cs != doc->end()) {
    if (!cs->is_array()) return std::unexpected("invalid type for `clients`: expected a sequence");
    // One bad entry fails the whole registry. If it were skipped, the next save would drop that
    // client from the file.
    for (const auto& c : *cs) {
      auto client = read_client(c);
      if (!client) return std::unexpected(client.error());
      reg.clients.push_back(std::move(*client));
    }
  }
  return reg;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Trims first, then counts decoded characters and not bytes: 80 two-byte letters are 160 bytes and
// still pass. Length is tested before control characters, so a name that fails both gets the
// length message.
std::expected<std::string, std::string> check_name(std::string_view name) {
  std::string_view t = core::trim_unicode(name);
  if (t.empty()) return std::unexpected("client name must not be empty");
  std::size_t chars = 0;
  bool control = false;
  for (std::size_t i = 0; i < t.size();) {
    core::Utf8Char ch = core::decode_utf8(t, i);
    control |= is_control(ch.code);
    i += ch.size;
    ++chars;
  }
  if (chars > kMaxNameChars)
    return std::unexpected(fmt::format("client name must be at most {} characters", kMaxNameChars));
  if (control) return std::unexpected("client name must not contain control characters");
  return std::string(t);
}

// Entries are trimmed before they are compared, blank ones are dropped, and the first of any
// duplicates keeps its place: " a ", "", "a", "b-1" gives "a", "b-1". The first invalid name
// refuses the whole list.
std::expected<std::vector<std::string>, std::string> clean_namespaces(
    const std::vector<std::string>& given) {
  std::vector<std::string> kept;
  for (const auto& n : given) {
    std::string ns(core::trim_unicode(n));
    if (ns.empty()) continue;
    if (auto v = validate_agent_namespace(ns); !v) return std::unexpected(v.error().message());
    if (std::find(kept.begin(), kept.end(), ns) == kept.end()) kept.push_back(std::move(ns));
  }
  return kept;
}

// Needed before the lock can be taken, because opening the lock file creates the file but not its
// directory. A directory that already exists is no error.
std::expected<void, std::string> ensure_device_dir(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root / ".zuzovidodod", ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

ordered_json client_json(const ClientToken& c) {
  ordered_json o;
  o["id"] = c.id;
  o["name"] = c.name;
  o["scope"] = std::string(scope_name(c.scope));
  o["token_hash"] = c.token_hash;
  o["hint"] = c.hint;
  o["created_at"] = core::format_rfc3339(c.created_at);
  o["namespaces"] = c.namespaces;
  if (c.kind) o["kind"] = *c.kind;
  return o;
}

fs::path clients_path(const fs::path& root) { return root / ".zuzovidodod" / "clients.json"; }
fs::path clients_lock_path(const fs::path& root) { return root / ".zuzovidodod" / "clients.lock"; }

std::expected<ClientRegistry, std::string> load_client_registry(const fs::path& root) {
  auto text = core::read_utf8_file(clients_path(root));
  if (!text) {
    // Only a file that does not exist counts as an empty registry. Any other read error is passed
    // on, so a list that is there but cannot be read is not replaced by a new one at the next
    // save.
    if (text.error().code == ENOENT) return ClientRegistry{};
    return std::unexpected(text.error().message);
  }
  return parse_registry(*text);
}

std::expected<void, std::string> save_client_registry(const fs::path& root,
                                                      const ClientRegistry& reg) {
  ordered_json doc;
  // Written back as loaded, so a registry started from no file is saved with version 0.
  doc["version"] = reg.version;
  doc["clients"] = ordered_json::array();
  for (const auto& c : reg.clients) doc["clients"].push_back(client_json(c));
  auto w = core::atomic_write(clients_path(root), core::dump_pretty(doc));
  if (!w) return std::unexpected("I/O error: " + w.error().message);
  return {};
}

std::expected<ClientRegistryLock, std::string> ClientRegistryLock::acquire(const fs::path& root) {
  // The lock has a file of its own because the registry file is replaced at each save, and a lock
  // on the old file would not hold back a process that opens the new one. O_CLOEXEC keeps programs
  // started by this process from inheriting the descriptor, and the lock with it.
  int fd = ::open(clients_lock_path(root).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_message(errno));
  // Owned before the wait, so the error return below closes the descriptor.
  core::UniqueFd owned(fd);
  // A signal can interrupt the wait, which is then taken up again; any other error ends it.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(os_message(errno));
  }
  return ClientRegistryLock(std::move(owned));
}

ClientRegistryLock::~ClientRegistryLock() {
  // `acquire` hands the lock out by move, so a moved-from object can end here with nothing to
  // unlock.
  if (fd_.valid()) (void)::flock(fd_.get(), LOCK_UN);
}

ClientToken new_client_token(std::string name, ClientScope scope, std::string_view token,
                             std::vector<std::string> namespaces, std::optional<std::string> kind,
                             const core::Clock* clock) {
  ClientToken c;
  c.id = new_uuid_v4();
  c.name = std::move(name);
  c.scope = scope;
  c.token_hash = token_hash(token);
  c.hint = token_hint(token);
  c.created_at = clock ? clock->now() : core::utc_now();
  c.namespaces = std::move(namespaces);
  c.kind = std::move(kind);
  return c;
}

std::string name_with_hostname(std::string_view name) {
  struct utsname u {};
  if (::uname(&u) != 0) return std::string(name);
  // Bounds the read in case the node name fills its array without a terminating zero.
  std::string node(u.nodename, ::strnlen(u.nodename, sizeof u.nodename));
  if (node.empty() || !core::is_valid_utf8(node)) return std::string(name);
  return std::string(name) + " on " + node;
}

std::expected<RegisteredClient, std::string> register_client(
    const fs::path& root, std::string_view name, ClientScope scope,
    const std::vector<std::string>& namespaces, std::optional<std::string> kind) {
  auto clean_name = check_name(name);
  if (!clean_name) return std::unexpected(clean_name.error());
  auto clean_ns = clean_namespaces(namespaces);
  if (!clean_ns) return std::unexpected(clean_ns.error());
  if (auto d = ensure_device_dir(root); !d) return std::unexpected(d.error());
  // Held from before the load until after the save, so two processes registering at once cannot
  // overwrite each other's client. A failure before the save leaves the registry file as it was.
  auto lock = ClientRegistryLock::acquire(root);
  if (!lock) return std::unexpected(lock.error());
  auto reg = load_client_registry(root);
  if (!reg) return std::unexpected(reg.error());
  auto made = generate_api_token(scope);
  if (!made) return std::unexpected(made.error());
  core::SecretString token = std::move(*made);
  ClientToken client = new_client_token(std::move(*clean_name), scope, token.view(),
                                        std::move(*clean_ns), std::move(kind));
  // Copied, because the same client is also returned to the caller.
  reg->clients.push_back(client);
  if (auto s = save_client_registry(root, *reg); !s) return std::unexpected(s.error());
  return RegisteredClient{std::move(token), std::move(client)};
}

std::expected<bool, std::string> revoke_client(const fs::path& root, std::string_view id) {
  if (auto d = ensure_device_dir(root); !d) return std::unexpected(d.error());
  bool removed = false;
  {
    auto lock = ClientRegistryLock::acquire(root);
    if (!lock) return std::unexpected(lock.error());
    auto reg = load_client_registry(root);
    if (!reg) return std::unexpected(reg.error());
    removed = std::erase_if(reg->clients, [&](const ClientToken& c) { return c.id == id; }) > 0;
    if (auto s = save_client_registry(root, *reg); !s) return std::unexpected(s.error());
  }
  // Runs after the block above has released the registry lock, and only if a client was removed.
  // An error from here comes when the client has already left the file.
  if (removed) {
    if (auto g = revoke_client_grants(root, id); !g) return std::unexpected(g.error());
  }
  return removed;
}

std::optional<ClientToken> find_client_by_token(const std::vector<ClientToken>& clients,
                                                std::string_view token) {
  const std::string digest = token_hash(token);
  const ClientToken* found = nullptr;
  for (const auto& c : clients) {
    // A stored value of another length can match no digest, so the comparison below gets two
    // strings of equal length.
    if (c.token_hash.size() != digest.size()) continue;
    if (core::constant_time_eq(c.token_hash, digest)) found = &c;
  }
  if (!found) return std::nullopt;
  // Returned as a copy, since `found` points into the caller's list.
  return *found;
}

}  // namespace sorvel

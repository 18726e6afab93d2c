// GET /api/ssh/identities: the SSH keys the vault offers through the agent (the agent's own
// list, in its order), each with its page, label, public-key line and fingerprint, and whether
// the agent runs and where its socket lies. Public halves only; any client may ask.

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/server_state.h"
#include "app/local_api/services.h"
#include "app/ssh_keys/agent_socket.h"
#include "app/ssh_keys/keys.h"
#include "app/state/blocking.h"
#include "app/vault/vault_state.h"
#include "core/util/encoding.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

using nlohmann::ordered_json;

// The form OpenSSH prints: "SHA256:" and the unpadded Base64 of the blob's digest.
std::string key_fingerprint(const ssh_agent::Bytes& blob) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(blob.data(), blob.size(), digest.data());
  std::string b64 = core::base64_encode(digest);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

// The key's own public line: the algorithm, the Base64 blob, and its own comment when it has
// one (not the agent's "<label> (<page title>)").
std::string public_line(const ssh_agent::VaultSshKey& key) {
  if (key.public_key.algorithm.empty() || key.key_blob.empty()) return "";
  ssh_agent::SshPublicKey line{key.public_key.algorithm, key.key_blob, key.public_key.comment};
  return ssh_agent::public_key_line(line);
}

boost::asio::awaitable<HttpResponse> ssh_identities_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) co_return auth.error();
  auto vault = open_vault_plain(req, true);
  if (!vault) co_return vault.error();
  SshAgentState& agent = req.services().ssh_agent_state();
  // Opening a protected key derives its passphrase for a while: that runs off the connection's
  // loop, whose other connections are answered meanwhile. Serve mode's stop also stops the
  // opening of keys, so the server's end does not wait on it.
  auto list = [opened = std::move(*vault), stop = agent.closing.get_token()]() mutable {
    auto keys = ssh_agent::collect_vault_keys(opened.root, opened.key->span(), stop);
    opened.key.reset();  // the copy wipes itself
    return keys;
  };
  auto keys = co_await run_blocking(std::move(list));
  if (!keys) co_return HttpResponse::text(500, keys.error());
  ordered_json items = ordered_json::array();
  for (const ssh_agent::VaultSshKey& k : *keys) {
    ordered_json item;
    item["page"] = k.page;
    item["page_title"] = k.page_title;
    item["label"] = k.label;
    item["public_key"] = public_line(k);
    item["fingerprint"] = key_fingerprint(k.key_blob);
    items.push_back(std::move(item));
  }
  ordered_json out;
  out["agent_running"] = agent.is_running();
  auto socket = ssh_agent::agent_socket_path();
  out["socket"] = socket ? ordered_json(socket->string()) : ordered_json(nullptr);
  out["items"] = std::move(items);
  co_return HttpResponse::json(200, core::dump_compact(out));
}

}  // namespace

void add_ssh_identity_routes(RouteTable& table) {
  table.add_async("GET", "/api/ssh/identities", ssh_identities_route);
}

}  // namespace sorvel

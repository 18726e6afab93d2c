/*
 * Holds the requests waiting for the user, the session approval and the grants file, and applies
 * the user's answer to them. `approve_secret_access` takes the entry out of the pending map,
 * signals its channel and, for "always", adds a grant through `update_grants`. Whoever removes an
 * entry from the map under `pending_mutex` is the one to answer it, which keeps `reset` and an
 * answer from both taking the same request.
 */
#include "app/local_api/approval.h"

#include <cerrno>

#include <fmt/core.h>

#include "app/pages/internal_store.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"

namespace sorvel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// `grants_path` spells the same name: loading goes by that path and saving by this constant, so
// the two must change together.
constexpr std::string_view kGrantsFile = "approval-grants.json";

// Each of the four fields must be a string and the time must parse, or there is no grant at all.
// Other keys are ignored.
std::optional<Grant> read_grant(const nlohmann::json& g) {
  if (!g.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = g.find(key);
    if (it == g.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text("client_id"), name = text("client_name"), target = text("target"),
       at = text("granted_at");
  if (!id || !name || !target || !at) return std::nullopt;
  auto t = core::parse_rfc3339(*at);
  if (!t) return std::nullopt;
  return Grant{std::move(*id), std::move(*name), std::move(*target), *t};
}

// The ordered type keeps the keys as inserted, where plain `nlohmann::json` would sort them; the
// file and `grants_json_text` both take their key order from here.
ordered_json grant_json(const Grant& g) {
  ordered_json o;
  o["client_id"] = g.client_id;
  o["client_name"] = g.client_name;
  o["target"] = g.target;
  o["granted_at"] = core::format_rfc3339(g.granted_at);
  return o;
}

ordered_json grants_array(const std::vector<Grant>& grants) {
  ordered_json a = ordered_json::array();
  for (const auto& g : grants) a.push_back(grant_json(g));
  return a;
}

}  // namespace

ApprovalManager::ApprovalManager(std::shared_ptr<const core::Clock> clock,
                                 std::chrono::milliseconds answer_wait)
    : clock_(core::or_system_clock(std::move(clock))), answer_wait_(answer_wait) {}

bool ApprovalManager::session_is_approved() {
  std::lock_guard lock(session_mutex);
  return session_approved;
}

void ApprovalManager::reset() {
  {
    std::lock_guard lock(session_mutex);
    session_approved = false;
  }
  // The entries are swapped out so that the channels are signalled without `pending_mutex` held.
  // An answer arriving meanwhile finds no entry and changes nothing for that request.
  std::unordered_map<std::string, PendingApproval> taken;
  {
    std::lock_guard lock(pending_mutex);
    taken.swap(pending);
  }
  for (auto& [id, p] : taken) send_approval(*p.channel, false);
}

fs::path grants_path(const fs::path& root) {
  return internal_store_path(root, "approval-grants.json");
}

namespace {

// The grants of a file's text; none when it is not the grants record.
std::optional<std::vector<Grant>> parse_grants(std::string_view text) {
  auto doc = core::parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto list = doc->find("grants");
  if (list == doc->end() || !list->is_array()) return std::nullopt;
  std::vector<Grant> out;
  for (const auto& g : *list) {
    auto grant = read_grant(g);
    // One bad grant voids the whole list. Skipping it instead would let the next save drop it
    // silently, while now `update_grants` sees a file to keep aside.
    if (!grant) return std::nullopt;
    out.push_back(std::move(*grant));
  }
  return out;
}

std::string grants_file_text(const std::vector<Grant>& grants) {
  ordered_json doc;
  doc["grants"] = grants_array(grants);
  return core::dump_pretty(doc);
}

}  // namespace

std::vector<Grant> load_grants(const fs::path& root) {
  // A failed read and a failed parse both end as an empty list, so the doubtful case grants
  // nothing and the user is asked.
  auto text = read_plain_internal_file(grants_path(root));
  if (!text) return {};
  return parse_grants(*text).value_or(std::vector<Grant>{});
}

std::expected<void, std::string> save_grants(const fs::path& root,
                                             const std::vector<Grant>& grants) {
  // Writes the list as given, without looking at the file. A change based on what the file holds
  // belongs in `update_grants`, or a grant saved in between is lost.
  auto w = save_plain_store(root, kGrantsFile, grants_file_text(grants));
  if (!w) return std::unexpected(w.error().message);
  return {};
}

std::expected<void, std::string> update_grants(
    const fs::path& root, const std::function<bool(std::vector<Grant>&)>& change) {
  // The store's lock spans the read, the change and the write, so no answer or revocation
  // undoes another; a file that is not a grants record is kept aside before it is replaced.
  constexpr int kUnchanged = ECANCELED;
  auto r = change_internal_store(
      root, kGrantsFile, StoreKind::Plain, {},
      [&](const std::optional<std::string>& current) -> core::IoResult<StoreEdit> {
        std::optional<std::vector<Grant>> parsed;
        if (current) parsed = parse_grants(*current);
        std::vector<Grant> grants = parsed.value_or(std::vector<Grant>{});
        // The error path is the way out without a write; the check after the call turns this code
        // back into success.
        if (!change(grants)) return std::unexpected(core::IoError{kUnchanged, "unchanged"});
        // The flag asks for the keep-aside: true when a file was there but did not parse, false
        // when there was none.
        return StoreEdit{grants_file_text(grants), current && !parsed};
      });
  if (!r && r.error().code != kUnchanged) return std::unexpected(r.error().message);
  return {};
}

std::expected<std::size_t, std::string> revoke_client_grants(const fs::path& root,
                                                             std::string_view client_id) {
  std::size_t removed = 0;
  auto r = update_grants(root, [&](std::vector<Grant>& g) {
    // The count is set inside the callback, which has run by the time `update_grants` returns.
    // Zero answers false, so the file is not rewritten.
    removed = std::erase_if(g, [&](const Grant& x) { return x.client_id == client_id; });
    return removed > 0;
  });
  if (!r) return std::unexpected(r.error());
  return removed;
}

std::string grants_json_text(const std::vector<Grant>& grants) {
  return core::dump_compact(grants_array(grants));
}

std::expected<void, std::string> approve_secret_access(ApprovalManager& m, VaultState& vault,
                                                       std::string_view request_id, bool approved,
                                                       std::string_view remember) {
  // Checked before anything changes, so an unknown word leaves the request waiting and the session
  // approval as it was.
  if (remember != "once" && remember != "session" && remember != "always")
    return std::unexpected(fmt::format("unknown remember value '{}'", remember));
  // Comes before the lookup, so the session approval holds even when the request is no longer
  // pending.
  if (remember == "session" && approved) {
    std::lock_guard lock(m.session_mutex);
    m.session_approved = true;
  }
  std::optional<PendingApproval> entry;
  {
    std::lock_guard lock(m.pending_mutex);
    auto it = m.pending.find(std::string(request_id));
    // An unknown id, or one answered already, is a success that writes no grant.
    if (it == m.pending.end()) return {};
    entry = std::move(it->second);
    m.pending.erase(it);
  }
  // The waiting request gets its answer before the grant is saved; a closed vault or a failed
  // write below costs the standing grant, not this one access.
  send_approval(*entry->channel, approved);
  if (!approved || remember != "always") return {};
  auto root = vault.vault_path();
  if (!root) return std::unexpected("Vault not open");
  Grant grant{entry->client_id, entry->client_name, entry->target, m.clock().now()};
  // Any older grant for the same client and target goes first, so a pair has one grant, the
  // newest, at the end of the list.
  auto saved = update_grants(*root, [&](std::vector<Grant>& g) {
    std::erase_if(g, [&](const Grant& x) {
      return x.client_id == grant.client_id && x.target == grant.target;
    });
    g.push_back(grant);
    return true;
  });
  if (!saved) return std::unexpected("Could not save the standing approval: " + saved.error());
  return {};
}

}  // namespace sorvel

/*
 * Stands before the route handlers and lets a request through once its token, the policy, the
 * secret read limit and, where needed, the user have allowed it. `authenticate_and_run` stops at
 * the first refusal and returns the response with the client as far as it is known.
 * `auth_middleware` times that run and logs the result, refused or not, if a vault was open at the
 * start.
 */
#include "app/local_api/auth.h"

#include <fmt/core.h>

#include "app/local_api/access_log.h"
#include "app/local_api/approval_request.h"
#include "app/local_api/clients.h"
#include "app/local_api/operation.h"
#include "app/local_api/rate_limit.h"
#include "app/local_api/request_files.h"
#include "app/vault/vault_state.h"
#include "core/util/log.h"

namespace sorvel {
namespace fs = std::filesystem;
using boost::asio::awaitable;

namespace {

constexpr std::string_view kAuthLog = "sorvel_lib::local_api::auth";

// `client` is set as soon as the token matches, so a later refusal is still logged under the
// client's name.
struct Outcome {
  HttpResponse response;
  std::optional<ClientToken> client;
  std::shared_ptr<const core::VaultConfig> config;  // as this request read them, once read
};

// Seven is the length of "Bearer ", which is matched with its exact capitals; "bearer x" gives no
// token.
std::optional<std::string> bearer_token(const HttpRequest& http) {
  const std::string* value = http.header("authorization");
  if (value == nullptr || !is_visible_ascii(*value) || value->size() < 7 ||
      !value->starts_with("Bearer "))
    return std::nullopt;
  return value->substr(7);
}

// Steps 3 to 16: the response, and the client once the token named one.
awaitable<Outcome> authenticate_and_run(ApiRequest& req, const NextLayer& next,
                                        std::string_view operation) {
  Outcome out;
  if (!req.context) {
    out.response = HttpResponse::text(500, "Server misconfigured");
    co_return out;
  }
  // `services()` goes through the context, so this must follow the null check above.
  LocalApiServices& services = req.services();
  auto token = bearer_token(req.http);
  if (!token) {
    out.response = HttpResponse::text(401, "Missing or invalid Authorization header");
    co_return out;
  }
  VaultState& vault = services.vault_state();
  auto root = vault.vault_path();
  if (!root) {
    out.response = HttpResponse::text(401, "Vault configuration unavailable");
    co_return out;
  }
  // Kept in the outcome so that the checks and the log line use the same settings; it also keeps
  // `cfg` valid while the coroutine is suspended.
  out.config = request_config(*root);
  const core::VaultConfig* cfg = out.config.get();
  auto registry = request_registry(*root);
  if (!registry) {
    out.response = HttpResponse::text(401, "Client registry unavailable");
    co_return out;
  }
  out.client = find_client_by_token((*registry)->clients, *token);
  core::secure_zero(token->data(), token->size());
  if (!out.client) {
    out.response = HttpResponse::text(401, "Invalid token");
    co_return out;
  }
  const ClientToken& client = *out.client;
  const std::string target = approval_target(req.http.path);
  // Comes before the limiter, so a request the policy denies is not recorded as a secret read.
  PolicyVerdict verdict = services.check_policy(client, operation, policy_target(target));
  if (verdict.kind == PolicyVerdict::Kind::Deny) {
    out.response = HttpResponse::text(403, verdict.message);
    co_return out;
  }
  SecretReadLimiter& limiter = services.secret_read_limiter();
  if (touches_secrets(operation, client.scope)) {
    const std::uint32_t limit = cfg->secret_read_rate_limit_per_minute;
    // Recorded before the user is asked, so a read that is then refused has gone through the
    // limiter too. Steady time keeps a change of the wall clock out of the count.
    auto counted = limiter.record_read(client.id, limit, vault.clock().steady());
    if (auto* refused = std::get_if<SecretReadLimiter::Refused>(&counted)) {
      out.response = HttpResponse::text(
          429, fmt::format("Secret read limit reached ({} per minute); retry in {} s", limit,
                           refused->retry_after_secs));
      out.response.set_header("retry-after", std::to_string(refused->retry_after_secs));
      co_return out;
    }
  }
  // Asks the user just where no policy decided: Deny has returned above, and any other verdict
  // goes on without a question.
  if (verdict.kind == PolicyVerdict::Kind::NoPolicy &&
      needs_approval(operation, client.scope, cfg->secret_access_mode)) {
    ApprovalAsk ask{client.id, client.name, target, req.http.path,
                    limiter.recent_read_count(client.id, vault.clock().steady())};
    bool approved = co_await request_approval(services, *root, std::move(ask));
    if (!approved) {
      out.response = HttpResponse::text(403, "Secret access denied or timed out");
      co_return out;
    }
  }
  // Set after the last check, so the next layer finds an `auth` for an admitted caller. Refused
  // requests return earlier and do not count as API activity.
  req.auth = AuthInfo{client.id, client.name, client.namespaces, client.kind, client.scope};
  vault.touch(vault.last_api_activity);
  out.response = co_await next(req);
  co_return out;
}

}  // namespace

awaitable<HttpResponse> auth_middleware(ApiRequest& req, const NextLayer& next) {
  VaultState* vault = req.context ? &req.services().vault_state() : nullptr;
  const auto start = vault ? vault->clock().steady() : std::chrono::steady_clock::time_point();
  // Method, target and operation are taken before the run, because the inner layers get `req` by
  // mutable reference.
  const std::string method = req.http.method;
  const std::string log_target = decoded_request_path(req.http.path);
  const std::string operation(classify_operation(method, req.http.path));
  // Read once at the start: if the vault is closed or switched during a long approval, the line
  // still goes to the vault the request came in on.
  std::optional<fs::path> log_root = vault ? vault->vault_path() : std::nullopt;

  Outcome out = co_await authenticate_and_run(req, next, operation);

  if (log_root) {
    AccessEntry e;
    e.ts = vault->clock().now();
    if (out.client) {
      e.client_id = out.client->id;
      e.client_name = out.client->name;
      e.scope = out.client->scope;
    } else {
      e.client_name = "(unauthenticated)";
    }
    e.action = operation;
    e.method = method;
    e.target = log_target;
    e.status = out.response.status;
    auto elapsed = vault->clock().steady() - start;
    // A negative difference becomes 0, since the cast to unsigned would turn -1 into
    // 18446744073709551615. Parts of a millisecond are cut off, so 2.7 ms is logged as 2.
    e.duration_ms =
        elapsed.count() < 0
            ? 0
            : static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    // A request refused before the settings were read, such as one without a token, has no config
    // in its outcome, so it is read here.
    const std::uint32_t retention =
        (out.config ? out.config : request_config(*log_root))->access_log_retention_months;
    // The line of a request that may have read a secret is on disk before the reply goes out;
    // any other may wait to be written with others.
    if (out.client && touches_secrets(operation, out.client->scope)) {
      // A failed write is reported in the application log and the reply still goes out.
      if (auto w = append_access_log(*log_root, e, retention); !w)
        log::warn(kAuthLog, "[api] access log write failed: {}", w.error());
    } else {
      queue_access_log(*log_root, e, retention);
    }
  }
  // A member of a local is not moved implicitly on return, so without the move the response would
  // be copied.
  co_return std::move(out.response);
}

}  // namespace sorvel

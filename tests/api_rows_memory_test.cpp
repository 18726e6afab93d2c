// The agent-memory routes in the route x credential table: who may call each, with the vault
// open or key-locked (a closed vault is refused by the bearer layer, as the generated matrix
// shows for every route), and the access-log action each request is recorded under.

#include "tests/api_harness.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

// Checks the agent-memory endpoints with a plain table of requests, where each row fixes the
// caller, the state of the vault, the expected reply and often the log entry. Rows that need an
// existing page get it from memory(), which writes one file straight to disk before the request is
// sent. Pairs of rows differ in one thing, such as the scope or the lock, so a failure points at
// the rule that broke. No state passes between rows through this code.
const char* kJson = "Content-Type: application/json";
// The type expected of a plain-text error, used by the search row that runs without an index.
const char* kMemoryText = "text/plain; charset=utf-8";

// A memory page "m" in the namespace "ns", with a secret block when asked.
std::function<void(ApiServer&)> memory(bool secret = false) {
  // `secret` is captured by value, since the returned function runs only when its row does, long
  // after this call has returned.
  return [secret](ApiServer& s) {
    // The path and the front matter both name ai/memory/ns, and the title matches the file name
    // "m". The two sections matter to compact_secrets: keeping 1 of 2 must report 1 moved. The
    // secret block is fixed text that was not sealed with the vault's key; the Notes read expects
    // "[REDACTED]" in the reply.
    s.write("ai/memory/ns/m.md",
            std::string("---\nid: m1\ntitle: m\ncreated_at: 2024-01-01T00:00:00Z\nupdated_at: "
                        "2024-01-01T00:00:00Z\nfolder: ai/memory/ns\n---\n## one\na\n## two\nb\n") +
                (secret ? ":::secret[K]\nk: enc:v1:AAAA\n:::\n" : ""));
  };
}

// With the key locked, upsert, read, append and bootstrap are refused with 403, while delete,
// verify and list still work. Notes may delete a page only if it holds no secret, and may not
// compact even a plain one. The first read of a fresh page already reports a read_count of 1, so a
// read counts itself. A search is logged as "memory.list", and a request refused with 403 can
// still be logged under its action. The initializers must keep the order of ApiRow's members, as
// C++ requires.
const ApiRow kMemoryRows[] = {
    {.name = "upsert_notes", .method = "PUT", .target = "/api/memory/ns", .as = Caller::Notes,
     .headers = {kJson}, .body = R"({"title":"t","content":"c"})", .status = 200,
     .content_type = "application/json", .log = LogLine::Client, .log_action = "memory.write"},
    {.name = "upsert_key_locked", .method = "PUT", .target = "/api/memory/ns", .as = Caller::Notes,
     .headers = {kJson}, .body = R"({"title":"t","content":"c"})", .vault = VaultMode::KeyLocked,
     .status = 403, .body_is = "Vault is locked"},
    {.name = "upsert_no_content_type", .method = "PUT", .target = "/api/memory/ns",
     .body = R"({"title":"t","content":"c"})", .status = 415,
     .body_is = "Expected request with `Content-Type: application/json`"},
    {.name = "read_notes", .target = "/api/memory/ns/m", .as = Caller::Notes, .setup = memory(true),
     .status = 200, .body_contains = "[REDACTED]", .log = LogLine::Client,
     .log_action = "memory.read"},
    {.name = "read_secrets", .target = "/api/memory/ns/m", .setup = memory(), .status = 200,
     .body_contains = "\"read_count\":1", .log = LogLine::Client, .log_action = "memory.read"},
    {.name = "read_key_locked", .target = "/api/memory/ns/m", .as = Caller::Notes,
     .vault = VaultMode::KeyLocked, .setup = memory(), .status = 403, .body_is = "Vault is locked"},
    {.name = "delete_notes_secret_page", .method = "DELETE", .target = "/api/memory/ns/m",
     .as = Caller::Notes, .setup = memory(true), .status = 403,
     .body_is = "Notes token cannot delete a memory containing secrets",
     .log = LogLine::Client, .log_action = "memory.delete"},
    {.name = "delete_secrets", .method = "DELETE", .target = "/api/memory/ns/m",
     .setup = memory(true), .status = 204, .body_is = ""},
    {.name = "delete_key_locked_needs_no_key", .method = "DELETE", .target = "/api/memory/ns/m",
     .vault = VaultMode::KeyLocked, .setup = memory(), .status = 204},
    {.name = "search_without_index", .target = "/api/memory/search?q=a", .as = Caller::Notes,
     .status = 503, .body_is = "Search not initialized", .content_type = kMemoryText,
     .log = LogLine::Client,
     .log_action = "memory.list"},
    {.name = "append_notes", .method = "POST", .target = "/api/memory/ns/m/append",
     .as = Caller::Notes, .headers = {kJson}, .body = R"({"text":"more"})", .setup = memory(),
     .status = 200, .log = LogLine::Client, .log_action = "memory.write"},
    {.name = "append_key_locked", .method = "POST", .target = "/api/memory/ns/m/append",
     .headers = {kJson}, .body = R"({"text":"more"})", .vault = VaultMode::KeyLocked,
     .setup = memory(), .status = 403, .body_is = "Vault is locked"},
    {.name = "verify_notes_key_locked", .method = "POST", .target = "/api/memory/ns/m/verify",
     .as = Caller::Notes, .vault = VaultMode::KeyLocked, .setup = memory(), .status = 200},
    {.name = "bulk_notes", .method = "POST", .target = "/api/memory/ns/bulk", .as = Caller::Notes,
     .headers = {kJson}, .body = R"({"memories":[["a","b"]]})", .status = 200,
     .log = LogLine::Client, .log_action = "memory.write"},
    {.name = "compact_notes", .method = "POST", .target = "/api/memory/ns/m/compact",
     .as = Caller::Notes, .headers = {kJson}, .body = "{}", .setup = memory(), .status = 403,
     .body_is = "Notes token cannot compact memories (the rewrite handles secret blocks)"},
    {.name = "compact_secrets", .method = "POST", .target = "/api/memory/ns/m/compact",
     .headers = {kJson}, .body = R"({"keep_sections":1})", .setup = memory(), .status = 200,
     .body_contains = "\"moved_sections\":1"},
    {.name = "bootstrap_notes", .method = "POST", .target = "/api/memory/ns/bootstrap",
     .as = Caller::Notes, .status = 200, .log = LogLine::Client, .log_action = "memory.bootstrap"},
    {.name = "bootstrap_key_locked", .method = "POST", .target = "/api/memory/ns/bootstrap",
     .vault = VaultMode::KeyLocked, .status = 403, .body_is = "Vault is locked"},
    {.name = "list_notes_key_locked", .target = "/api/memory/ns", .as = Caller::Notes,
     .vault = VaultMode::KeyLocked, .setup = memory(), .status = 200,
     .body_contains = "\"title\":\"m\"", .log = LogLine::Client, .log_action = "memory.list"},
    {.name = "namespaces_notes", .target = "/api/memory", .as = Caller::Notes, .setup = memory(),
     .status = 200, .body_is = R"(["ns"])", .log = LogLine::Client, .log_action = "memory.list"},
    {.name = "cleanup_notes", .method = "POST", .target = "/api/memory/cleanup",
     .as = Caller::Notes, .status = 200, .body_is = R"({"deleted":0})", .log = LogLine::Client,
     .log_action = "memory.cleanup"},
    {.name = "cleanup_without_token", .method = "POST", .target = "/api/memory/cleanup",
     .as = Caller::None, .status = 401, .log = LogLine::Unauthenticated},
};
// Hands over the array, which has to be complete at this point, under the group name Memory.
SORVEL_API_ROWS(Memory, kMemoryRows);

}  // namespace
}  // namespace sorvel::testing

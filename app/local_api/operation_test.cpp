/*
 * Checks the request classification, the derived targets and the approval rule as pure functions,
 * without a server. A table of routes carries the expected operation, secret flag and both
 * targets, and one loop checks each row against all of them. Smaller tests then cover odd paths
 * and methods, targets that are empty or do not decode, and the access modes. A change to an
 * operation name has to be made in the tables as well.
 */
#include "app/local_api/operation.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

// `counted` is the expected answer of touches_secrets for a Secrets client; for a Notes client the
// loop expects false throughout.
struct Row {
  const char* method;
  const char* path;
  const char* operation;
  bool counted;  // for a Secrets client
  const char* approval;
  const char* policy;  // null: the same as the approval target
};

// One row per route of the API, with the routes' targets as the bearer layer computes them.
const Row kRoutes[] = {
    {"GET", "/api/status", "status", false, "/api/status", nullptr},
    {"GET", "/api/pages", "page.list", false, "/api/pages", nullptr},
    {"POST", "/api/pages", "page.create", false, "/api/pages", nullptr},
    {"GET", "/api/pages/notes%2Fa.md", "page.read", true, "notes/a.md", nullptr},
    {"PUT", "/api/pages/notes%2Fa.md", "page.write", false, "notes/a.md", nullptr},
    {"DELETE", "/api/pages/x", "page.delete", false, "x", nullptr},
    {"PATCH", "/api/pages/notes%2Fa.md/move", "page.update", false, "notes/a.md/move", nullptr},
    {"PATCH", "/api/pages/a.md/archive", "page.update", false, "a.md/archive", nullptr},
    {"GET", "/api/pages/a.md/secret", "secret.read", true, "a.md", nullptr},
    {"PATCH", "/api/pages/a.md/secret", "secret.write", true, "a.md", nullptr},
    {"DELETE", "/api/pages/a.md/secret", "secret.delete", true, "a.md", nullptr},
    {"PATCH", "/api/pages/a.md/secret/rename", "secret.rename", true, "a.md", nullptr},
    {"GET", "/api/search", "search", false, "/api/search", nullptr},
    {"GET", "/api/folders", "folder.list", false, "/api/folders", nullptr},
    {"POST", "/api/folders", "folder.create", false, "/api/folders", nullptr},
    {"PATCH", "/api/folders/work", "folder.rename", false, "/api/folders/work", nullptr},
    {"DELETE", "/api/folders/work", "folder.delete", false, "/api/folders/work", nullptr},
    {"POST", "/api/generate/password", "generate", false, "/api/generate/password", nullptr},
    {"GET", "/api/generate/uuid", "generate", false, "/api/generate/uuid", nullptr},
    {"GET", "/api/memory", "memory.list", false, "/api/memory", nullptr},
    {"GET", "/api/memory/search", "memory.list", false, "/api/memory/search", nullptr},
    {"POST", "/api/memory/cleanup", "memory.cleanup", false, "/api/memory/cleanup", nullptr},
    {"GET", "/api/memory/ns", "memory.list", false, "/api/memory/ns", "memory/ns"},
    {"PUT", "/api/memory/ns", "memory.write", true, "/api/memory/ns", "memory/ns"},
    {"POST", "/api/memory/ns/bulk", "memory.write", true, "/api/memory/ns/bulk", "memory/ns"},
    {"POST", "/api/memory/ns/bootstrap", "memory.bootstrap", false, "/api/memory/ns/bootstrap",
     "memory/ns"},
    {"GET", "/api/memory/ns/plan", "memory.read", true, "/api/memory/ns/plan", "memory/ns"},
    {"DELETE", "/api/memory/ns/plan", "memory.delete", false, "/api/memory/ns/plan", "memory/ns"},
    {"POST", "/api/memory/agent-notes/plan/append", "memory.write", true,
     "/api/memory/agent-notes/plan/append", "memory/agent-notes"},
    {"POST", "/api/memory/ns/plan/verify", "other", false, "/api/memory/ns/plan/verify",
     "memory/ns"},
    {"POST", "/api/memory/ns/plan/compact", "other", false, "/api/memory/ns/plan/compact",
     "memory/ns"},
    {"GET", "/api/secrets", "secret.list", false, "/api/secrets", nullptr},
    {"POST", "/api/secrets", "secret.store", false, "/api/secrets", nullptr},
    {"GET", "/api/audit/secrets", "audit", false, "/api/audit/secrets", nullptr},
    {"GET", "/api/audit/rotation", "audit", false, "/api/audit/rotation", nullptr},
    {"POST", "/api/browser/login/bank.md", "browser.login", true, "bank.md", nullptr},
    {"GET", "/api/browser/login/j1", "browser.login.status", false, "j1", nullptr},
    {"GET", "/api/browser/jobs", "browser.jobs", false, "/api/browser/jobs", nullptr},
    {"POST", "/api/browser/jobs/j1/result", "browser.jobs", false, "/api/browser/jobs/j1/result",
     nullptr},
    {"GET", "/api/ssh/identities", "ssh.list", false, "/api/ssh/identities", nullptr},
    {"GET", "/api/passkeys", "passkey.list", false, "/api/passkeys", nullptr},
    {"POST", "/api/passkeys/example.com/register", "passkey.register", true, "passkeys/example.com",
     nullptr},
    {"POST", "/api/passkeys/example.com/authenticate", "passkey.authenticate", true,
     "passkeys/example.com", nullptr},
    {"POST", "/api/pair", "pair", false, "/api/pair", nullptr},
};

TEST(Operation, EveryRouteHasItsOperationAndTargets) {
  for (const Row& r : kRoutes) {
    // Puts the method and path into a failure message, since the rows share the same assertions.
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    EXPECT_EQ(classify_operation(r.method, r.path), r.operation);
    // Uses the expected name from the row, not the classified one, so a wrong classification shows
    // up only in the check above.
    EXPECT_EQ(touches_secrets(r.operation, ClientScope::Secrets), r.counted);
    EXPECT_FALSE(touches_secrets(r.operation, ClientScope::Notes));
    // The table holds paths as sent, so a row with "notes%2Fa.md" also checks that the target
    // comes out decoded as "notes/a.md".
    EXPECT_EQ(approval_target(r.path), r.approval);
    // Feeds the approval target into policy_target, as its parameter asks, instead of the raw
    // path.
    EXPECT_EQ(policy_target(approval_target(r.path)), r.policy ? r.policy : r.approval);
  }
}

// Segment counts explain many of these. "/api/pages/notes/a.md" has an unescaped slash and so four
// segments, the last not "secret", which gives "other"; "/api/pages/" loses its empty last segment
// and counts as the list. HEAD and the lower-case "get" match no method block.
TEST(Operation, EdgesOfTheClassification) {
  struct Case {
    const char* method;
    const char* path;
    const char* operation;
  } cases[] = {
      {"GET", "/api/pages/notes/a.md", "other"},
      {"GET", "/api/pages/", "page.list"},
      {"GET", "//api//status", "status"},
      {"PATCH", "/api/pages/x/anything", "page.update"},
      {"DELETE", "/api/generate/x", "generate"},
      {"PUT", "/api/browser/jobs/a/b/c", "browser.jobs"},
      {"GET", "/api/audit", "audit"},
      {"GET", "/api/audit/a/b/c", "audit"},
      {"GET", "/api/memory/a/b/c", "other"},
      {"HEAD", "/api/pages/x", "other"},
      {"HEAD", "/api/pages/x/secret", "other"},
      {"OPTIONS", "/api/pages/x", "other"},
      {"get", "/api/pages/x", "other"},
      {"GET", "/api", "other"},
      {"GET", "/status", "other"},
      {"GET", "/", "other"},
  };
  // The method and path are streamed into the message, because a failure would otherwise not tell
  // which case it was.
  for (const auto& c : cases)
    EXPECT_EQ(classify_operation(c.method, c.path), c.operation) << c.method << " " << c.path;
}

TEST(Operation, Targets) {
  // Since the byte is not UTF-8, the path stays escaped; the page prefix is still cut off, which
  // leaves "%FF".
  EXPECT_EQ(approval_target("/api/pages/%FF"), "%FF");  // not UTF-8 once decoded
  // The rest of a login path is returned even when empty, whereas a passkey path needs a non-empty
  // name and otherwise stays whole, as the next two lines show.
  EXPECT_EQ(approval_target("/api/browser/login/"), "");
  EXPECT_EQ(approval_target("/api/passkeys/"), "/api/passkeys/");
  EXPECT_EQ(approval_target("/api/passkeys//x"), "/api/passkeys//x");
  // An escaped plus is decoded and a literal plus stays a plus; it is not turned into a space.
  EXPECT_EQ(approval_target("/api/pages/a%2Bb+c"), "a+b+c");
  // Were "search" and "cleanup" taken for namespaces, these would come out as "memory/search" and
  // "memory/cleanup".
  EXPECT_EQ(policy_target("/api/memory/search"), "/api/memory/search");
  EXPECT_EQ(policy_target("/api/memory/cleanup"), "/api/memory/cleanup");
  EXPECT_EQ(policy_target("/api/pages/a.md/secret/move"), "a.md/secret");
}

// "page.read" is one of the secret operations, so the first four checks vary the mode alone:
// unset, another word, wrong case, and the exact word.
TEST(Operation, ApprovalOnlyInApproveModeForSecretReads) {
  EXPECT_FALSE(needs_approval("page.read", ClientScope::Secrets, std::nullopt));
  EXPECT_FALSE(needs_approval("page.read", ClientScope::Secrets, "auto"));
  EXPECT_FALSE(needs_approval("page.read", ClientScope::Secrets, "Approve"));
  EXPECT_TRUE(needs_approval("page.read", ClientScope::Secrets, "approve"));
  // The scope decides before the mode matters: a Notes client needs no approval for the same
  // operation.
  EXPECT_FALSE(needs_approval("page.read", ClientScope::Notes, "approve"));
  // Storing and listing secrets are not in the set of touches_secrets, so they need no approval
  // even in approve mode.
  EXPECT_FALSE(needs_approval("secret.store", ClientScope::Secrets, "approve"));
  EXPECT_FALSE(needs_approval("secret.list", ClientScope::Secrets, "approve"));
}

}  // namespace
}  // namespace sorvel

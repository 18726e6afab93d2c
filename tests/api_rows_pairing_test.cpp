// POST /api/pair over real HTTP: the pairing window, the token it hands out once, and what the
// registry keeps of it (`sha256sum` of the shown token is its token_hash).

#include "app/local_api/clients.h"
#include "app/local_api/pairing.h"
#include "core/util/json.h"
#include "tests/api_harness.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::testing {
namespace {

// Setup step for rows that need the window armed at Secrets scope. It calls the server's own
// pairing service rather than HTTP, so the request that follows is the first to use the window.
void open_window(ApiServer& s) { s.services().pairing->open(ClientScope::Secrets); }

// The exact reply to a call made outside the window. It stands above the table because both are
// initialised at run time, in order of definition, and the table reads it.
const std::string kClosed =
    "{\"error\":{\"code\":\"PAIRING_CLOSED\",\"message\":\"pairing is not open \u2014 ask Sorvel "
    "to connect an "
    "extension first\"}}";

// Each row calls without credentials, since pairing is how a client gets its first token: the
// window decides, not the caller. The "closed" row has no setup, which is why it meets a shut
// window.
const ApiRow kPairRows[] = {
    {.name = "closed",
     .method = "POST",
     .target = "/api/pair",
     .as = Caller::None,
     .status = 403,
     .body_is = kClosed,
     .content_type = "application/json",
     .log = LogLine::None},
    {.name = "paired",
     .method = "POST",
     .target = "/api/pair",
     .as = Caller::None,
     .headers = {"Origin: chrome-extension://abcdef"},
     .setup = open_window,
     .status = 200,
     .content_type = "application/json",
     .check =
         [](ApiServer& s, const CurlReply& r) {
           auto doc = core::parse_ordered_json(r.body);
           ASSERT_TRUE(doc) << r.body;
           std::vector<std::string> keys;
           // The ordered parse keeps the members as they were sent, so this list checks their
           // order too; a sorted map would put client_id first.
           for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
           EXPECT_EQ(keys, (std::vector<std::string>{"token", "scope", "client_id", "name"}));
           const std::string token = (*doc)["token"];
           EXPECT_TRUE(token.starts_with("srvs_"));
           EXPECT_EQ((*doc)["scope"], "secrets");
           EXPECT_TRUE((*doc)["name"].get<std::string>().starts_with("Browser extension"));
           // What the registry keeps is the token's SHA-256, as sha256sum computes it.
           std::string sum = stdout_of("printf %s '" + token + "' | sha256sum | cut -d' ' -f1");
           std::string kept = stdout_of("jq -r '.clients[0].token_hash, .clients[0].kind' '" +
                                        (s.root() / ".zuzovidodod/clients.json").string() + "'");
           // jq prints the hash and the kind on a line each, and sum still ends with the line
           // break that cut wrote, so adding "extension" and a break gives the same two lines.
           EXPECT_EQ(kept, sum + "extension\n");
           // grep -c prints the number of matching lines, so "0" shows that the token itself
           // appears nowhere in the registry file.
           EXPECT_EQ(stdout_of("grep -c '" + token + "' '" +
                               (s.root() / ".zuzovidodod/clients.json").string() + "'"),
                     "0\n");
           // The window closed with the first call.
           EXPECT_EQ(s.curl({.method = "POST", .target = "/api/pair"}).status, 403);
           // The new token works at once.
           EXPECT_EQ(
               s.curl({.target = "/api/status", .headers = {"Authorization: Bearer " + token}})
                   .status,
               200);
         },
     .log = LogLine::Unchecked},
    {.name = "vault_locked",
     .method = "POST",
     .target = "/api/pair",
     .as = Caller::None,
     .vault = VaultMode::Closed,
     .setup = open_window,
     .status = 403,
     .body_is = "{\"error\":{\"code\":\"VAULT_LOCKED\",\"message\":\"Vault is locked \u2014 unlock "
                "the desktop app\","
                "\"details\":{\"reason\":\"Vault is locked\"}}}",
     .check = [](ApiServer& s,
                 const CurlReply&) { EXPECT_FALSE(s.services().pairing->status().armed); }},
    {.name = "registry_broken",
     .method = "POST",
     .target = "/api/pair",
     .as = Caller::None,
     .setup =
         [](ApiServer& s) {
           // The window comes first, then a registry cut off after its opening brace: the call
           // gets past the window check and fails when the client is to be stored.
           open_window(s);
           s.write(".zuzovidodod/clients.json", "{");
         },
     .status = 500,
     .body_contains =
         R"({"error":{"code":"INTERNAL_ERROR","message":"could not register the paired client: )"},
    {.name = "notes_window",
     .method = "POST",
     .target = "/api/pair",
     .as = Caller::None,
     .setup = [](ApiServer& s) { s.services().pairing->open(ClientScope::Notes); },
     .status = 200,
     .body_contains = R"("scope":"notes")"},
};

SORVEL_API_ROWS(Pairing, kPairRows);

}  // namespace
}  // namespace sorvel::testing

/*
 * Names the operation of a request and derives the targets that approvals and policy go by.
 * Classification splits the raw path into segments and decides by method, segment count and fixed
 * words, while the targets come from the decoded path. The operation name then feeds
 * touches_secrets, and needs_approval adds the access mode to that answer. Nothing is stored
 * between calls.
 */
#include "app/local_api/operation.h"

#include <array>
#include <vector>

#include "core/util/encoding.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

// Empty segments are dropped, so "//api//status" gives "api" and "status". The pieces are views
// into `path`, and an escaped slash does not split: "notes%2Fa.md" stays one segment.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Changes `s` only when the suffix is there, and reports which, so callers can chain attempts.
bool drop_suffix(std::string& s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return false;
  s.resize(s.size() - suffix.size());
  return true;
}

// Step 3 of both targets: "passkeys/" and the text up to its first "/", when not empty.
std::optional<std::string> passkey_target(std::string_view d) {
  constexpr std::string_view kPrefix = "/api/passkeys/";
  if (!d.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = d.substr(kPrefix.size());
  // Without a further "/" the whole rest is taken: "example.com/register" and "example.com" both
  // give "example.com".
  std::string_view piece = rest.substr(0, rest.find('/'));
  if (rest.empty() || piece.empty()) return std::nullopt;
  return "passkeys/" + std::string(piece);
}

std::string page_rest(std::string_view rest) {
  std::string r(rest);
  // "a.md/secret/rename" does not end in "/secret", so the second attempt handles it; both forms
  // of the route come out as "a.md".
  if (!drop_suffix(r, "/secret")) drop_suffix(r, "/secret/rename");
  return r;
}

}  // namespace

// The returned views refer to string literals, so they outlive the arguments. A method block that
// finds no match falls through to the checks at the end.
std::string_view classify_operation(std::string_view method, std::string_view path) {
  auto s = segments(path);
  const std::size_t n = s.size();
  if (n <= 1 || s[0] != "api") return "other";
  // Gives an empty view past the end, so the words below can be compared before the count is
  // known.
  auto at = [&](std::size_t i) { return i < n ? s[i] : std::string_view(); };
  const std::string_view s1 = at(1), s2 = at(2), s3 = at(3), s4 = at(4);
  if (method == "GET") {
    if (n == 2) {
      if (s1 == "pages") return "page.list";
      if (s1 == "folders") return "folder.list";
      if (s1 == "status") return "status";
      if (s1 == "search") return "search";
      if (s1 == "secrets") return "secret.list";
      if (s1 == "memory") return "memory.list";
      if (s1 == "passkeys") return "passkey.list";
    }
    // Not tied to a count: GET on "/api/audit" and on deeper audit paths is the same operation.
    if (s1 == "audit") return "audit";
    if (n == 3) {
      if (s1 == "pages") return "page.read";
      if (s1 == "ssh" && s2 == "identities") return "ssh.list";
      // Also covers "/api/memory/search", which has three segments like a namespace listing.
      if (s1 == "memory") return "memory.list";
    }
    if (n == 4) {
      if (s1 == "pages" && s3 == "secret") return "secret.read";
      if (s1 == "memory") return "memory.read";
      if (s1 == "browser" && s2 == "login") return "browser.login.status";
    }
  } else if (method == "PUT") {
    if (n == 3 && s1 == "pages") return "page.write";
    if (n == 3 && s1 == "memory") return "memory.write";
  } else if (method == "POST") {
    if (n == 2) {
      if (s1 == "folders") return "folder.create";
      if (s1 == "pages") return "page.create";
      if (s1 == "pair") return "pair";
      if (s1 == "secrets") return "secret.store";
    }
    if (n == 3 && s1 == "memory" && s2 == "cleanup") return "memory.cleanup";
    if (n == 4) {
      if (s1 == "memory" && s3 == "bulk") return "memory.write";
      if (s1 == "memory" && s3 == "bootstrap") return "memory.bootstrap";
      if (s1 == "passkeys" && s3 == "register") return "passkey.register";
      if (s1 == "passkeys" && s3 == "authenticate") return "passkey.authenticate";
      if (s1 == "browser" && s2 == "login") return "browser.login";
    }
    if (n == 5 && s1 == "memory" && s4 == "append") return "memory.write";
  } else if (method == "PATCH") {
    if (n == 3 && s1 == "folders") return "folder.rename";
    // For a page, a fourth segment other than "secret" makes it an update, whether or not the word
    // is a known action.
    if (n == 4 && s1 == "pages") return s3 == "secret" ? "secret.write" : "page.update";
    if (n == 5 && s1 == "pages" && s3 == "secret" && s4 == "rename") return "secret.rename";
  } else if (method == "DELETE") {
    if (n == 3 && s1 == "folders") return "folder.delete";
    if (n == 3 && s1 == "pages") return "page.delete";
    if (n == 4 && s1 == "pages" && s3 == "secret") return "secret.delete";
    if (n == 4 && s1 == "memory") return "memory.delete";
  }
  // Reached by whatever the blocks above did not name, whatever the method: DELETE on
  // "/api/generate/x" is still "generate".
  if (s1 == "generate") return "generate";
  if (n >= 3 && s1 == "browser" && s2 == "jobs") return "browser.jobs";
  return "other";
}

std::string decoded_request_path(std::string_view path) {
  std::string d = core::percent_decode(path);
  // For example "%FF" decodes to a byte that is not UTF-8, so the escaped text is kept.
  if (!core::is_valid_utf8(d)) return std::string(path);
  return d;
}

// Works on the decoded path, so "/api/pages/notes%2Fa.md/secret" becomes "notes/a.md", the same
// target as reading the page itself.
std::string approval_target(std::string_view path) {
  const std::string d = decoded_request_path(path);
  constexpr std::string_view kLogin = "/api/browser/login/", kPages = "/api/pages/";
  if (d.starts_with(kLogin)) return d.substr(kLogin.size());
  if (auto p = passkey_target(d)) return *p;
  if (d.starts_with(kPages)) return page_rest(std::string_view(d).substr(kPages.size()));
  return d;
}

// Expects the result of approval_target. Memory paths arrive there whole and are cut to their
// namespace here: "/api/memory/ns/plan" becomes "memory/ns".
std::string policy_target(std::string_view t) {
  constexpr std::string_view kPages = "/api/pages/", kMemory = "/api/memory/",
                             kLogin = "/api/browser/login/";
  if (t.starts_with(kPages)) {
    std::string r = page_rest(t.substr(kPages.size()));
    for (std::string_view suffix : {"/move", "/title", "/tags", "/pin", "/archive"})
      if (drop_suffix(r, suffix)) break;
    return r;
  }
  if (t.starts_with(kMemory)) {
    std::string_view rest = t.substr(kMemory.size());
    std::string_view piece = rest.substr(0, rest.find('/'));
    // These two words are routes, not namespaces, so their paths fall through and are returned
    // whole.
    if (!piece.empty() && piece != "cleanup" && piece != "search")
      return "memory/" + std::string(piece);
  }
  if (t.starts_with(kLogin)) return std::string(t.substr(kLogin.size()));
  if (auto p = passkey_target(t)) return *p;
  return std::string(t);
}

bool touches_secrets(std::string_view op, ClientScope scope) {
  // The names must match the strings of classify_operation exactly, since a name that differs is
  // simply not found. The array size is written out and has to grow with the list.
  static constexpr std::array<std::string_view, 10> kSet = {
      "page.read",   "secret.read",  "secret.write",  "secret.delete",    "secret.rename",
      "memory.read", "memory.write", "browser.login", "passkey.register", "passkey.authenticate"};
  if (scope != ClientScope::Secrets) return false;
  for (auto s : kSet)
    if (s == op) return true;
  return false;
}

bool needs_approval(std::string_view op, ClientScope scope,
                    const std::optional<std::string>& mode) {
  // The mode is compared exactly, so an unset mode, "auto" or "Approve" asks for no approval.
  return mode && *mode == "approve" && touches_secrets(op, scope);
}

}  // namespace sorvel

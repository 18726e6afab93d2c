// POST /api/secrets: a credential stored for a named service without the caller knowing where
// it lives. Each service has one page in the folder "ai" titled with its name; the fields go
// into a block of that page under the caller's label, sealed, and the answer carries the page,
// a reference per field and advice on how the fields suit autofill.

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_write_reply.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/routes/secret_reference.h"
#include "app/local_api/routes/secret_route_util.h"
#include "app/local_api/routes/secret_store_route.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "core/pages/text.h"
#include "core/util/ascii.h"
#include "core/util/secret.h"
#include "quernix/common/error.h"

namespace sorvel {
namespace {

using core::SecretField;
using nlohmann::ordered_json;

// Both limits are inclusive: 64 fields and a value of exactly 32768 bytes still pass. The value
// limit counts bytes rather than characters.
constexpr std::size_t kMaxFields = 64;
constexpr std::size_t kMaxValueBytes = 32768;

// Find-or-create and the write of a store happen under it, so two stores for one service never
// make two pages.
std::mutex& secret_store_lock() {
  // One mutex serves the whole process, created on first use, so stores for different services
  // also wait for one another.
  static std::mutex m;
  return m;
}

// Used for comparing keys only: " Password " compares as "password", while the block and the
// references keep the key as the caller sent it.
std::string norm_key(std::string_view key) {
  return core::ascii_lower(core::trim_unicode(key));
}

// Bytes from 0x80 up count as letters, so a name in non-ASCII UTF-8 passes too. The cast matters
// because a plain char may be signed, and such bytes would then compare as negative.
bool has_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80;
  });
}

// Looks for a value of the form "identity / secret". "alice / s3cret" splits at offset 5 into
// "alice" and "s3cret" and matches; "1234 / b" does not, as its left side has neither a letter nor
// an "@".
bool holds_identity_and_secret(const SecretField& f) {
  const std::string key = norm_key(f.key);
  for (std::string_view k : {"email", "username", "website", "site", "url"})
    if (key == k) return false;
  std::string_view value = core::trim_unicode(f.value);
  // A URL may contain the separator without being a login, so a value with a scheme is ruled out
  // before the split.
  if (value.find("://") != std::string_view::npos) return false;
  std::size_t sep = value.find(" / ");
  if (sep == std::string_view::npos) return false;
  std::string_view left = core::trim_unicode(value.substr(0, sep));
  std::string_view right = core::trim_unicode(value.substr(sep + 3));
  // An identity is a single word of at least three bytes; a left side with a space in it reads as
  // prose.
  if (left.empty() || left.find(' ') != std::string_view::npos || left.size() < 3) return false;
  if (left.find('@') == std::string_view::npos && !has_letter(left)) return false;
  // A second separator means more than two parts, which is no longer one identity and one secret.
  return !right.empty() && right.find(" / ") == std::string_view::npos;
}

// "password" or "username" for a key that looks like one of them, else empty.
std::string_view canonical_name(const std::string& key) {
  // Expects a key already passed through norm_key, since the comparisons are case-sensitive.
  for (std::string_view k : {"pwd", "pass", "passwd"})
    if (key == k) return "password";
  for (std::string_view k : {"user", "login", "e-mail", "account", "user name"})
    if (key == k) return "username";
  if (key == "password" || key == "username" || key == "email") return "";
  // Past the exact aliases, only a key with a space or a parenthesis is searched for the words.
  // "password (old)" gives "password", while a single word such as "password_hint" is left alone.
  if (key.find(' ') == std::string::npos && key.find('(') == std::string::npos) return "";
  auto has = [&](std::string_view w) { return key.find(w) != std::string::npos; };
  // The password words are tried first, so "password for email" gives "password" and not
  // "username".
  if (has("password") || has("passphrase")) return "password";
  if (has("username") || has("user name") || has("email")) return "username";
  return "";
}

struct StoreSecretBody {
  std::string service;
  std::string label;
  // Null reads as absent.
  std::optional<std::map<std::string, std::string>> fields;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> agent_ns;
  static const core::RecordSchema& record_schema();
};

const core::RecordSchema& StoreSecretBody::record_schema() {
  using core::field;
  using core::Presence;
  // Built once, on the first call, and returned by reference after that. A body may leave out the
  // three members marked Optional; the route then fills in defaults.
  static const core::RecordSchema s{
      "struct StoreSecretBody",
      {field<&StoreSecretBody::service>("service"), field<&StoreSecretBody::label>("label"),
       field<&StoreSecretBody::fields>("fields", Presence::Optional),
       field<&StoreSecretBody::tags>("tags", Presence::Optional),
       field<&StoreSecretBody::agent_ns>("agent_ns", Presence::Optional)},
      true};
  return s;
}

// Returns the reason for a refusal, or nullopt when the name is acceptable. Dots are allowed
// singly, so "api.example" passes and "a..b" does not.
std::optional<std::string> service_refusal(std::string_view service) {
  if (service.empty() || service.size() > 64) return "service must be 1-64 characters";
  for (char c : service)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
      return "service must be alphanumeric with hyphens, underscores, or dots";
  if (service.find("..") != std::string_view::npos) return "service cannot contain ..";
  return std::nullopt;
}

HttpResponse page_error(const core::PageError& e) { return vault_error_to_api_error(e).into_response(); }

// The service's page: folder "ai", the title exactly, a path under "ai/"; pinned first, then
// the newest.
std::optional<std::string> find_service_page(const std::filesystem::path& root,
                                             std::string_view service) {
  // The first match wins, so the order of the walk decides between pages of the same title. The
  // title comparison is case-sensitive: "GitHub" and "github" are two services.
  for (const PageSummary& s : walk_vault_pages(root))
    if (s.meta.folder == "ai" && s.meta.title == service && s.path.starts_with("ai/"))
      return s.path;
  return std::nullopt;
}

HttpResponse store_secret_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto read = json_body_as<StoreSecretBody>(req, last_value_wins());
  if (!read) return read.error();
  StoreSecretBody* body = &*read;
  // The map keeps the fields sorted by key, which is the order autofill_warnings expects. An
  // absent or null member becomes an empty map, and the store goes on without fields.
  const std::map<std::string, std::string> request_fields = body->fields.value_or(
      std::map<std::string, std::string>{});
  const std::vector<std::string> request_tags = body->tags.value_or(std::vector<std::string>{});
  const std::string agent_ns = body->agent_ns.value_or("mcp");
  // Refused before the vault is opened, but after the body is parsed: a malformed body gets the
  // parse error whatever the scope.
  if (auth->scope == ClientScope::Notes)
    return ApiError{403, ApiErrorCode::ScopeInsufficient, "Notes token cannot store secrets", {}}
        .into_response();
  auto vault = vault_with_key_or_locked(req);
  if (!vault) return vault.error().into_response();
  if (auto refused = service_refusal(body->service))
    return page_error(core::PageError::invalid_folder_name(*refused));

  // Taken before the lookup of the page and held until the write has returned; between the two,
  // another store could create the same page.
  std::unique_lock store_lock(secret_store_lock());
  // Trimming serves this test only; the label goes into the block and the references as it was
  // sent.
  if (core::trim_unicode(body->label).empty())
    return page_error(core::PageError::invalid_folder_name("label cannot be empty"));
  auto block_error = [](std::string text) {
    return page_error(core::PageError{core::PageError::Kind::SecretBlockFailure, std::move(text)});
  };
  if (request_fields.size() > kMaxFields)
    return block_error("too many fields (max " + std::to_string(kMaxFields) + ")");
  for (const auto& [k, v] : request_fields)
    if (v.size() > kMaxValueBytes)
      return block_error("field value too large (max " + std::to_string(kMaxValueBytes) +
                         " bytes)");

  const MasterKey key = vault->key.span();
  std::optional<std::string> target = find_service_page(vault->root, body->service);
  std::vector<SecretField> fields;
  for (const auto& [k, v] : request_fields) fields.push_back(SecretField{k, v});
  // The service name is the first tag, and repeats are dropped with the order kept: service
  // "github" with tags "ci", "github", "ci" gives "github", "ci".
  std::vector<std::string> add_tags{body->service};
  for (const std::string& t : request_tags)
    if (std::find(add_tags.begin(), add_tags.end(), t) == add_tags.end()) add_tags.push_back(t);
  // Carries a ready answer out of the edit callback, which can itself only return true or false.
  // It is looked at before the write's own result, so the specific reason reaches the caller.
  std::optional<HttpResponse> refused;
  auto written =
      write_page(api_write_context(vault->root, key, nullptr),
                 target ? PageWriteTarget{ExistingPage{*target}}
                        : PageWriteTarget{NewPage{body->service, "ai"}},
                 {}, [&](PageDraft& draft) {
                   std::string opened;
                   // A new page has no stored version: the text stays empty and the block is
                   // rendered into that.
                   if (const Page* page = draft.stored()) {
                     auto open = page_secret_blocks(*page, key);
                     if (!open) {
                       refused = ApiError{
                           open.error().first,
                           ApiErrorCode::InternalError,
                           open.error().second,
                           {}}.into_response();
                       return false;
                     }
                     opened = page->meta.encrypted ? decrypt_secret_blocks(open->content, key)
                                                   : std::move(open->content);
                   }
                   auto rendered = render_secret_block(opened, body->label, fields, {}, true);
                   // The opened text is wiped before the render result is checked, so a failed
                   // render leaves through the same wipe.
                   core::secure_zero(opened.data(), opened.size());
                   if (!rendered) {
                     refused = block_error(std::string(secret_block_error_text(rendered.error())));
                     return false;
                   }
                   draft.set_plain_body(std::move(rendered->content));
                   PageMeta& meta = draft.meta;
                   // Tags already on the page stay, and only missing ones are appended, so
                   // repeated stores do not pile up duplicates.
                   for (const std::string& t : add_tags)
                     if (std::find(meta.tags.begin(), meta.tags.end(), t) == meta.tags.end())
                       meta.tags.push_back(t);
                   // Overwritten by each successful edit: a store that names no namespace sets
                   // "mcp" even on a page that had another.
                   meta.agent_ns = agent_ns;
                   if (!meta.custom_meta) meta.custom_meta.emplace();
                   (*meta.custom_meta)["source"] = "mcp";
                   return true;
                 });
  if (refused) return std::move(*refused);
  if (!written) return page_write_reply(written.error());
  std::vector<std::string> warnings = autofill_warnings(fields);
  // The rest works on the write's result and local copies, so other stores need not wait for it.
  store_lock.unlock();

  hand_page_change(api_page_sink(req.services()), *written);
  // The page as stored: the reply never carries the values back.
  const Page& stored = written->stored;
  ordered_json out = page_to_json_value(stored);
  if (!warnings.empty()) out["warnings"] = warnings;
  ordered_json refs = ordered_json::object();
  for (const auto& [k, v] : request_fields)
    refs[k] = build_secret_reference(stored.path, body->label, k);
  out["references"] = std::move(refs);
  return HttpResponse::json(200, core::dump_compact(out));
}

}  // namespace

// Two fields are enough to silence all advice: one named "password" and one named "email" or
// "username". Otherwise the findings come in a fixed order: combined values, lookalike keys, then
// the missing half.
std::vector<std::string> autofill_warnings(const std::vector<SecretField>& fields) {
  bool has_identity = false, has_password = false;
  for (const auto& f : fields) {
    const std::string k = norm_key(f.key);
    has_identity = has_identity || k == "email" || k == "username";
    has_password = has_password || k == "password";
  }
  if (has_identity && has_password) return {};
  std::vector<std::string> out;
  // Points into the caller's vector, which is not changed during the call.
  std::vector<const SecretField*> combined;
  for (const auto& f : fields)
    if (holds_identity_and_secret(f)) combined.push_back(&f);
  if (combined.size() >= 2)
    out.push_back("this block holds " + std::to_string(combined.size()) +
                  " separate credentials; a block fills one login, so give each its own block");
  for (const SecretField* f : combined)
    out.push_back("the field " + quernix::debug_quote(f->key) +
                  " holds an identity and a secret in one value; split it into separate "
                  "`username` and `password` fields");
  for (const auto& f : fields) {
    std::string_view name = canonical_name(norm_key(f.key));
    if (name.empty()) continue;
    // A lookalike is reported only while the real field is missing: with "user" beside "username",
    // nothing is said about "user".
    if (name == "password" ? has_password : has_identity) continue;
    out.push_back("the field " + quernix::debug_quote(f.key) +
                  " looks like a credential field but is not one autofill looks for; rename it "
                  "to `" + std::string(name) + "` and move any explanation into a `notes` field");
  }
  // The advice to split a combined value already asks for both fields, so a missing half is not
  // reported on top of it. With neither half present, as with a lone "api_key", nothing is
  // reported.
  if (combined.empty()) {
    if (has_password && !has_identity)
      out.push_back("there is a password but no `username` or `email` field, so autofill has "
                    "nothing to put in the identity box");
    if (has_identity && !has_password)
      out.push_back("there is a username but no `password` field, so autofill has nothing to "
                    "put in the password box");
  }
  return out;
}

void add_secret_store_routes(RouteTable& table) {
  table.add("POST", "/api/secrets", store_secret_route);
}

}  // namespace sorvel

// PUT /api/memory/{namespace}: create or replace one memory, guarded by If-Match, with
// warnings for similar titles. POST /api/memory/{namespace}/bulk: many memories, every check
// over the whole list before the first write, one commit and one notice for the batch.

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/memory_route_util.h"
#include "app/local_api/routes/page_write_reply.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/memory_titles.h"
#include "app/pages/secret.h"
#include "quernix/tokenizer/text_case.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

// The fields both bodies share, in the order the bulk element's array form gives them.
struct MemoryInput {
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::optional<std::uint64_t> ttl_hours;
  std::optional<CustomMeta> custom_meta;
  // Kept as text here and parsed in the handlers, so an unknown kind is answered with the message
  // of parse_memory_kind.
  std::optional<std::string> kind;
  std::optional<core::UtcTime> valid_from;
  std::optional<core::UtcTime> valid_until;
  std::optional<std::string> superseded_by;
  std::optional<core::UtcTime> verified_on;
  static const core::RecordSchema& record_schema();
};

// Tags may be null in a single upsert (none); the bulk element refuses null.
core::FieldError read_nullable_tags(const nlohmann::json& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return std::nullopt;
  }
  return core::read_value(v, out);
}

const core::RecordSchema& MemoryInput::record_schema() {
  using core::field;
  using core::Presence;
  static const core::RecordSchema s{
      "struct MemoryInput",
      {field<&MemoryInput::title>("title"), field<&MemoryInput::content>("content"),
       field<&MemoryInput::tags>("tags", Presence::Optional),
       field<&MemoryInput::ttl_hours>("ttl_hours", Presence::Optional),
       field<&MemoryInput::custom_meta>("custom_meta", Presence::Optional),
       field<&MemoryInput::kind>("kind", Presence::Optional),
       field<&MemoryInput::valid_from, read_memory_time>("valid_from", Presence::Optional),
       field<&MemoryInput::valid_until, read_memory_time>("valid_until", Presence::Optional),
       field<&MemoryInput::superseded_by>("superseded_by", Presence::Optional),
       field<&MemoryInput::verified_on, read_memory_time>("verified_on", Presence::Optional)},
      true};
  return s;
}

// The same members as MemoryInput under a schema of its own, which hides the inherited one: tags
// may be null, and the fields come in a different order, with kind before ttl_hours. A field added
// to MemoryInput has to be entered in both schemas and in memory_write_of to reach the stored
// page.
struct UpsertMemoryBody : MemoryInput {
  static const core::RecordSchema& record_schema() {
    using core::field;
    using core::Presence;
    using B = UpsertMemoryBody;
    static const core::RecordSchema s{
        "struct UpsertMemoryBody",
        {field<&B::title>("title"), field<&B::content>("content"),
         field<&B::tags, read_nullable_tags>("tags", Presence::Optional),
         field<&B::kind>("kind", Presence::Optional),
         field<&B::ttl_hours>("ttl_hours", Presence::Optional),
         field<&B::valid_from, read_memory_time>("valid_from", Presence::Optional),
         field<&B::valid_until, read_memory_time>("valid_until", Presence::Optional),
         field<&B::superseded_by>("superseded_by", Presence::Optional),
         field<&B::custom_meta>("custom_meta", Presence::Optional),
         field<&B::verified_on, read_memory_time>("verified_on", Presence::Optional)},
        true};
    return s;
  }
};

struct BulkUpsertBody {
  std::vector<MemoryInput> memories;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{
        "struct BulkUpsertBody", {core::field<&BulkUpsertBody::memories>("memories")}, true};
    return s;
  }
};

// The kind is passed separately because in.kind is still the unparsed text.
MemoryWrite memory_write_of(const MemoryInput& in, std::optional<MemoryKind> kind) {
  MemoryWrite w;
  w.title = in.title;
  w.content = in.content;
  w.tags = in.tags;
  w.kind = kind;
  w.ttl_hours = in.ttl_hours;
  w.valid_from = in.valid_from;
  w.valid_until = in.valid_until;
  w.verified_on = in.verified_on;
  w.superseded_by = in.superseded_by;
  w.custom_meta = in.custom_meta;
  return w;
}

// Compared with words already lower-cased, so entries must be lower case. One-letter words such as
// "a" need no entry, since title_words drops them by length.
constexpr std::string_view kStopWords[] = {"an", "of", "to",  "in",  "on",  "we",  "is",
                                           "vs", "the", "for", "and", "our", "with"};

// ASCII is settled by ranges, and code points 128 to 169 are refused without asking the tokenizer.
bool title_char(char32_t c) {
  if (c < 128) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return c >= 170 && quernix::is_alphanumeric(c);
}

}  // namespace

// The distinct words of a title, lower-cased, of two bytes or more, stop words left out.
std::set<std::string> title_words(std::string_view title) {
  std::string lower = unicode_lowercase(title);
  std::set<std::string> words;
  std::string word;
  auto flush = [&] {
    // The length is in bytes, not characters: a lone "x" is dropped, while a lone "é" takes two
    // bytes and is kept.
    if (word.size() >= 2 &&
        std::find(std::begin(kStopWords), std::end(kStopWords), word) == std::end(kStopWords))
      words.insert(word);
    word.clear();
  };
  // The loop has no step of its own because next_code_point moves i past the character. The bytes
  // from start to i are then its whole UTF-8 sequence, so a character is never split.
  for (std::size_t i = 0; i < lower.size();) {
    std::size_t start = i;
    char32_t c = quernix::next_code_point(lower, i);
    if (title_char(c))
      word.append(lower, start, i - start);
    else
      flush();
  }
  // The last word has no separator after it to end it.
  flush();
  return words;
}

// The titles of the namespace's other memories that share at least half of all distinct words.
PageResult<std::vector<std::string>> find_similar_titles(const fs::path& root, std::string_view ns,
                                                         std::string_view title) {
  auto titles = memory_page_titles(root, ns);
  if (!titles) return std::unexpected(titles.error());
  auto a = title_words(title);
  std::vector<std::string> out;
  // Needed for the test below: two titles without words would satisfy 0 >= 0 and count as alike.
  if (a.empty()) return out;
  for (auto& other : *titles) {
    // Skips the very same title, byte for byte; one that differs just in case is still reported.
    if (other == title) continue;
    auto b = title_words(other);
    if (b.empty()) continue;
    std::size_t common = 0;
    for (const auto& w : a) common += b.count(w);
    // Half of all distinct words means 2 * common >= |a| + |b| - common, rearranged here to avoid
    // a division. Titles of three words each that share two have four distinct words, and 6 >= 6
    // passes; sharing one gives 3 >= 6 and fails.
    if (3 * common >= a.size() + b.size()) out.push_back(std::move(other));
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// The checks that depend on the stored page run in the callback given to write_memory_page, under
// the namespace lock, so they judge the page about to be replaced. The callback refuses by filling
// refused and returning false.
HttpResponse upsert_memory_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto ns = extract_path_param(req);
  if (!ns) return ns.error();
  auto body = json_body_as<UpsertMemoryBody>(req);
  if (!body) return body.error();
  auto access = memory_vault_access(req, *auth, *ns);
  if (!access) return access.error();
  const std::filesystem::path* root = &access->root;
  const core::SecretBytes* key = &access->key;
  const auto if_match = if_match_value(req.http);
  const bool notes = auth->scope == ClientScope::Notes;
  if (auto v = validate_agent_namespace(*ns); !v)
    return vault_error_to_api_error(v.error()).into_response();
  std::optional<MemoryKind> kind;
  if (body->kind) {
    auto k = parse_memory_kind(*body->kind);
    if (!k) return HttpResponse::text(400, k.error().message());
    kind = *k;
  }
  std::vector<std::string> warnings;
  MemoryChanges changes(req.services());
  // Holds a placeholder error because the result has to outlive the locked block in which it is
  // assigned.
  PageWriteResult<PageWritten> written = std::unexpected(PageWriteError{});
  std::optional<HttpResponse> refused;
  {
    // The block ends the lock before changes.finish() and the reply, so neither holds up other
    // writers.
    auto serial = lock_memory_namespace(*root, *ns);
    PageWritePolicy policy;
    if (notes)
      policy.refuse_page_with_secrets = "Notes token cannot overwrite a memory containing secrets";
    policy.plaintext = PlaintextSecrets::Refuse;
    written = write_memory_page(
        api_write_context(*root, key->span(), &changes.sink()), *ns, memory_write_of(*body, kind),
        MemoryWriter{auth->client_id, auth->client_name}, policy, [&](const Page* existing) {
          // An absent page is turned into a not-found error, so that check_write_precondition
          // judges If-Match for creating and replacing alike.
          PageResult<Page> lookup = existing
                                        ? PageResult<Page>(*existing)
                                        : std::unexpected(core::PageError::not_found(body->title));
          if (auto pre = check_write_precondition(lookup, if_match); !pre) {
            refused = pre.error().into_response();
            return false;
          }
          // Similar titles are looked up just for a new memory; replacing one gives no such
          // warnings. They do not stop the write, but a failed lookup does.
          if (!existing) {
            auto similar = find_similar_titles(*root, *ns, body->title);
            if (!similar) {
              refused = page_error_reply(similar.error());
              return false;
            }
            for (const auto& t : *similar)
              warnings.push_back("a memory with a similar title already exists: '" + t + "'");
          }
          if (notes && contains_secret_block(body->content)) {
            refused =
                HttpResponse::text(403, "Notes token cannot create memories with :::secret blocks");
            return false;
          }
          return true;
        });
  }
  // Looked at before written, because a refusal by the callback carries its own reply, more exact
  // than the write's error.
  if (refused) return std::move(*refused);
  if (!written) return memory_write_reply(written.error());
  changes.finish();
  return memory_page_response(*root, written->opened, std::move(warnings), std::nullopt);
}

// Checks the whole list first and writes afterwards, all under one lock. Unlike the single upsert
// it takes no If-Match and gives no similar-title warnings. An empty list passes the checks and is
// answered with [].
HttpResponse bulk_upsert_memory_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto ns = extract_path_param(req);
  if (!ns) return ns.error();
  auto body = json_body_as<BulkUpsertBody>(req);
  if (!body) return body.error();
  if (auto refused = check_memory_namespace(*auth, *ns)) return *refused;
  auto root = memory_vault_root(req);
  if (!root) return root.error();
  auto key = memory_master_key(req);
  if (!key) return key.error();
  const bool notes = auth->scope == ClientScope::Notes;
  auto serial = lock_memory_namespace(*root, *ns);
  // Notes callers are checked twice over: first the new contents of the whole batch, then the
  // stored pages those titles would replace.
  if (notes) {
    for (const auto& m : body->memories)
      if (contains_secret_block(m.content))
        return HttpResponse::text(403, "Notes token cannot create memories with :::secret blocks");
    for (const auto& m : body->memories) {
      auto found = find_memory_page(*root, *ns, m.title);
      if (!found || !*found) continue;
      auto page = read_page_file(*root, (*found)->path);
      if (page && page_holds_secrets(*page))
        return HttpResponse::text(403, "Notes token cannot overwrite a memory containing secrets");
    }
  }
  // One plaintext secret stops the batch before anything is written, and the title in the reply
  // tells which memory holds it.
  for (const auto& m : body->memories)
    if (auto refused = refuse_plaintext_secret(m.content))
      return HttpResponse::text(refused->first, "memory '" + m.title + "': " + refused->second);
  // Every kind is read before the first write, so a bad kind anywhere writes nothing.
  std::vector<std::optional<MemoryKind>> kinds;
  // kinds runs parallel to memories, so a memory without a kind still adds an empty entry;
  // skipping it would pair later kinds with the wrong memories.
  for (const auto& m : body->memories) {
    std::optional<MemoryKind> kind;
    if (m.kind) {
      auto k = parse_memory_kind(*m.kind);
      if (!k) return HttpResponse::text(400, k.error().message());
      kind = *k;
    }
    kinds.push_back(kind);
  }
  std::vector<Page> written;
  std::optional<PageWriteError> failure;
  MemoryChanges changes(req.services());
  const MemoryWriter writer{auth->client_id, auth->client_name};
  // Each page is judged again on its own read: a block stored meanwhile is not overwritten.
  PageWritePolicy policy;
  if (notes)
    policy.refuse_page_with_secrets = "Notes token cannot overwrite a memory containing secrets";
  // Stops at the first failure without undoing earlier writes. If the third of five fails, the
  // first two stay, the last two are not tried and the reply is the third's error. All writes
  // report to the one changes sink, so finish() covers them together.
  for (std::size_t i = 0; i < body->memories.size(); ++i) {
    auto page = write_memory_page(api_write_context(*root, key->span(), &changes.sink()), *ns,
                                  memory_write_of(body->memories[i], kinds[i]), writer, policy);
    if (!page) {
      failure = std::move(page.error());
      break;
    }
    written.push_back(std::move(page->opened));
  }
  // Released by hand because serial would otherwise stay locked through changes.finish() and the
  // building of the reply.
  serial.unlock();
  // What was written stands, failure or not: it is indexed, committed and announced.
  changes.finish();
  // Comes after finish() so that pages written before the failure are still followed up, though
  // the error reply does not list them.
  if (failure) return memory_write_reply(*failure);
  // The array is joined by hand around write_page_json, with a comma before each page but the
  // first.
  std::string out = "[";
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (i) out += ',';
    write_page_json(out, written[i]);
  }
  out += ']';
  return HttpResponse::json(200, std::move(out));
}

}  // namespace

void add_memory_upsert_routes(RouteTable& table) {
  table.add("PUT", "/api/memory/{namespace}", upsert_memory_route);
}

void add_memory_bulk_routes(RouteTable& table) {
  table.add("POST", "/api/memory/{namespace}/bulk", bulk_upsert_memory_route);
}

}  // namespace sorvel

/*
 * Turns what a request names into a page, opens or hides that page's secrets for the reader, and
 * brings the search index up to date after a write. A reference becomes a path first, and the page
 * read from it then goes either through redaction for a Notes client or through decryption for a
 * Secrets client. Index changes are queued and waited for separately, and reindex_page_locked
 * joins both steps for callers that need no lock between them.
 */
#include "app/local_api/routes/route_helpers.h"

#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/memory_pages.h"
#include "app/pages/safe_path.h"
#include "app/search/indexing.h"
#include "app/search/search_doc.h"
#include "app/vault/vault_state.h"

namespace sorvel {
namespace fs = std::filesystem;

// The cast matters where char is signed: the bytes of a letter such as "é" would be negative, fall
// below 0x20, and make a valid name unnamable.
std::optional<core::PageError> unnamable_page(std::string_view path) {
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return core::PageError::not_found(std::string(path));
  return std::nullopt;
}

std::expected<std::string, ApiError> resolve_page_ref(PageListCache& cache, const fs::path& root,
                                                      std::string_view ref) {
  if (auto none = unnamable_page(ref))
    return std::unexpected(ApiError{404, ApiErrorCode::NotFound, none->message(), {}});
  if (ref.find('/') != std::string_view::npos || ref.find('.') != std::string_view::npos)
    return std::string(ref);
  // An id whose listed path does not resolve inside the vault is answered like an unknown id.
  if (auto path = cache.find_id(root, ref); path && resolve_page_path(root, *path)) return *path;
  return std::unexpected(
      ApiError{404, ApiErrorCode::NotFound, "Page not found: " + std::string(ref), {}});
}

std::expected<std::string, ApiError> resolve_page_ref(LocalApiServices& services,
                                                      const fs::path& root, std::string_view ref) {
  return resolve_page_ref(*services.vault_state().page_list_cache, root, ref);
}

std::string notes_visible_content(const Page& page) {
  return page.meta.encrypted ? std::string(kEncryptedPageRedaction)
                             : redact_secret_blocks(page.content);
}

std::string page_json_in_scope(const Page& page, ClientScope scope) {
  std::string out;
  if (scope == ClientScope::Secrets) {
    write_page_json(out, page);
  } else {
    // The page belongs to the caller, so the redaction is done on a copy. Only the content is
    // replaced; the other fields are written as they stand.
    Page shown = page;
    shown.content = notes_visible_content(page);
    write_page_json(out, shown);
  }
  return out;
}

// The two cases fail differently: a whole body that does not open ends in the 500, while the
// block-by-block case has no error path and returns the text it gets. The encrypted flag in the
// front matter stays as it was, so it does not tell whether the content is now open.
std::expected<Page, std::pair<std::uint16_t, std::string>> page_secret_blocks(Page page,
                                                                              MasterKey key) {
  if (page.meta.encrypted) {
    auto plain = decrypt_full_body(page.content, key);
    if (!plain)
      return std::unexpected(
          std::pair<std::uint16_t, std::string>(500, "Decrypt failed: " + plain.error().message()));
    page.content = std::move(*plain);
  } else {
    page.content = decrypt_secret_blocks(page.content, key);
  }
  return page;
}

QueuedIndexChange queue_page_reindex(LocalApiServices& services, const Page& page) {
  return queue_reindex(services.search_state(), build_search_doc(page));
}

void reindex_page_locked(LocalApiServices& services, const Page& page) {
  auto queued = queue_page_reindex(services, page);
  wait_reindexed(queued);
}

void wait_reindexed(QueuedIndexChange& queued) {
  // A failed pass, even one that threw, leaves the index as it was; the write it follows stands
  // and its answer does not change.
  try {
    (void)queued.wait();
  } catch (...) {
  }
}

// Each wait swallows its own failure, so one failed pass does not keep the later changes from
// being waited for.
void wait_reindexed(std::vector<QueuedIndexChange>& queued) {
  for (auto& change : queued) wait_reindexed(change);
}

HttpResponse search_failure_reply(const SearchError& error) {
  if (error.kind == SearchError::Kind::Lock) return HttpResponse::text(500, "Internal lock error");
  if (error.kind == SearchError::Kind::VaultNotOpen)
    return HttpResponse::text(503, "Search not initialized");
  return HttpResponse::text(500, "Search failed: " + error.message());
}

PageResult<Page> read_memory_page(const fs::path& root, std::string_view ns,
                                  std::string_view title) {
  // The namespace is checked before it is used for the lookup.
  if (auto v = validate_agent_namespace(ns); !v) return std::unexpected(v.error());
  auto found = find_memory_page(root, ns, title);
  if (!found) return std::unexpected(found.error());
  // The outer result failed if the lookup itself did; an empty inner one means that the lookup
  // worked and no page has this title.
  if (!*found)
    return std::unexpected(core::PageError::not_found(
        "Memory '" + std::string(title) + "' not found in namespace '" + std::string(ns) + "'"));
  return read_page_file(root, (*found)->path);
}

}  // namespace sorvel

// GET /api/secrets: one entry per secret block of the vault (its label and page, never a field
// or value), each with the prefix of the references to its fields; `q` narrows by label, title,
// folder or tag. Only a Secrets client learns which blocks are stored sealed.

#include "app/local_api/routes/secret_list_route.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/secret_reference.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/tree_watch.h"
#include "app/vault/vault_state.h"
#include "core/util/file_stamp.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

bool contains_lower(std::string_view text, const std::string& needle) {
  return unicode_lowercase(text).find(needle) != std::string::npos;
}

// What a page gives the listing: none for a file that holds no opener (found by a byte scan,
// before any check or parse), is not UTF-8 or has no readable front matter. `text` is the
// read buffer, reused from file to file.
std::optional<SplitPage> page_with_openers(const PageFileAt& file, std::string& text) {
  if (!read_page_file_at(file, text) || !may_hold_secret_block(text) || !core::is_valid_utf8(text))
    return std::nullopt;
  auto split = split_frontmatter(text);
  if (!split) return std::nullopt;
  return std::move(*split);
}

// The members every entry of one page shares, after its label: written once per page.
void write_page_members(std::string& out, const PageMeta& m, std::string_view rel) {
  out += ",\"page_title\":";
  write_json_string(out, m.title);
  out += ",\"page_path\":";
  write_json_string(out, rel);
  out += ",\"folder\":";
  write_json_string(out, m.folder);
  out += ",\"tags\":[";
  for (std::size_t i = 0; i < m.tags.size(); ++i) {
    if (i > 0) out += ',';
    write_json_string(out, m.tags[i]);
  }
  out += "],\"created_at\":";
  write_json_string(out, core::format_rfc3339(m.created_at));
}

HttpResponse list_secrets_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto query = QueryParams::of(req);
  if (!query) return query.error();
  auto q = query->text("q");
  if (!q) return q.error();
  auto vault = open_vault_plain(req, false);
  if (!vault) return vault.error();
  const std::optional<std::string> needle =
      *q ? std::optional<std::string>(unicode_lowercase(**q)) : std::nullopt;
  return HttpResponse::json(200, secret_listing_json(vault->root, needle, auth->scope == ClientScope::Secrets,
                                                     req.services().vault_state().tree_watch().get()));
}

// What the listing keeps of each page file between requests: the front matter and block
// headers of a page holding a block, nothing of any other file.
struct ListedFile {
  core::FileStamp stamp;
  std::optional<PageMeta> meta;  // none: no block, or not a page
  std::vector<SecretBlockHeader> headers;
  bool seen = false;
};

// What the last listing read of each file. Every listing walks the tree in its order and looks
// at each file's stamp (a new name made for a file elsewhere, or a write through it, reaches no
// watch but changes the stamp); a file is read again only when it is new, its stamp changed or
// the vault's tree watch names it (two writes within one clock tick can leave the stamp as it
// was).
class SecretListingIndex {
 public:
  // Under the lock, the pages holding a block, in walk order.
  template <class Each>
  void each_page(const std::filesystem::path& root, PageTreeWatch* watch, Each&& each) {
    std::lock_guard lock(mutex_);
    if (root_ != root) {
      files_.clear();
      cursor_ = {};
      root_ = root;
    }
    PageTreeWatch::Changes changes;
    if (watch && watch->root().native() == root.native()) changes = watch->changes_since(cursor_);
    cursor_ = changes.cursor;
    for (auto& [rel, f] : files_) f.seen = false;
    walk_page_files_at(root, root, PageWalkSkip::HiddenAndMedia, [&](const PageFileAt& file) {
      // Stamped before the read: a page changed meanwhile is read again next time.
      const auto stamp = core::file_stamp_at(file.dir_fd, file.name);
      if (!stamp) return;
      auto [it, fresh] = files_.try_emplace(std::string(file.rel));
      ListedFile& f = it->second;
      if (fresh || !(f.stamp == *stamp) || named(changes, file.rel)) {
        f.stamp = *stamp;
        f.meta.reset();
        f.headers.clear();
        if (auto page = page_with_openers(file, text_)) {
          f.headers = scan_secret_block_headers(page->body);
          if (!f.headers.empty()) f.meta = std::move(page->meta);
        }
      }
      f.seen = true;
      if (f.meta) each(it->first, *f.meta, f.headers);
    });
    std::erase_if(files_, [](const auto& kv) { return !kv.second.seen; });
  }

 private:
  // Whether the watch named `rel` or a folder above it; never when it cannot vouch (then the
  // stamps decide alone).
  static bool named(const PageTreeWatch::Changes& changes, std::string_view rel) {
    if (changes.everything) return false;
    // The names are sorted and none lies below another: the one at or before `rel` decides.
    auto it = std::upper_bound(changes.paths.begin(), changes.paths.end(), rel,
                               [](std::string_view a, const std::string& b) { return a < b; });
    if (it == changes.paths.begin()) return false;
    const std::string& p = *std::prev(it);
    return rel == p || (rel.size() > p.size() && rel.starts_with(p) && rel[p.size()] == '/');
  }

  std::mutex mutex_;
  std::filesystem::path root_;
  std::unordered_map<std::string, ListedFile> files_;  // by vault-relative path
  PageTreeWatch::Cursor cursor_;
  std::string text_;  // the read buffer, reused from file to file
};

SecretListingIndex& secret_listing_index() {
  static SecretListingIndex index;
  return index;
}

}  // namespace

std::string secret_listing_json(const std::filesystem::path& root,
                                const std::optional<std::string>& needle, bool with_sealed,
                                PageTreeWatch* watch) {
  // Written straight out, member by member, as the JSON library would write these members
  // compactly: every text here is valid UTF-8 (the page was checked, the path made so).
  std::string out = "[";
  std::string page_members;
  secret_listing_index().each_page(root, watch, [&](const std::string& rel, const PageMeta& m,
                                                    const std::vector<SecretBlockHeader>& headers) {
    bool page_kept = !needle;
    if (needle) {
      page_kept = contains_lower(m.title, *needle) || contains_lower(m.folder, *needle);
      for (const std::string& tag : m.tags) page_kept = page_kept || contains_lower(tag, *needle);
    }
    page_members.clear();
    for (const SecretBlockHeader& h : headers) {
      if (!page_kept && !contains_lower(h.label, *needle)) continue;
      if (page_members.empty()) write_page_members(page_members, m, rel);
      if (out.size() > 1) out += ',';
      out += "{\"label\":";
      write_json_string(out, h.label);
      if (with_sealed) out += h.sealed ? ",\"encrypted\":true" : ",\"encrypted\":false";
      out += page_members;
      out += ",\"reference_prefix\":";
      write_json_string(out, build_secret_reference(rel, h.label, ""));
      out += '}';
    }
  });
  out += ']';
  return out;
}

void add_secret_list_routes(RouteTable& table) {
  table.add("GET", "/api/secrets", list_secrets_route);
}

}  // namespace sorvel

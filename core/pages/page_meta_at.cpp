/*
 * Looks up a page's blob by its index entry, checks that it is UTF-8 and parses its front matter;
 * a failure at any step leads to fallback, which answers with the path and the commit time.
 */
#include "core/pages/page_meta_at.h"

#include "core/pages/frontmatter.h"
#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

PageMetaAt fallback(std::string_view path, const git_commit* commit) {
  // The epoch remains the answer when there is no commit or its time is out of range.
  UtcTime t{0, 0};
  if (commit) {
    git_time_t secs = git_commit_time(commit);
    // Years beyond 9999 have no text form in the page format; such a time counts as unknown.
    if (secs >= -62135596800LL && secs <= 253402300799LL) t = UtcTime{secs, 0};
  }
  return {std::string(), std::string(), std::string(path), t};
}

}  // namespace

PageMetaAt read_page_meta_at(git_repository* repo, std::string_view path,
                             const git_index_entry* entry, const git_commit* commit) {
  if (!entry || !path.ends_with(".md")) return fallback(path, commit);
  git_blob* blob = nullptr;
  if (git_blob_lookup(&blob, repo, &entry->id) != 0 || !blob) return fallback(path, commit);
  // This view points into the blob's own memory, so the blob may be freed only after parsing is
  // done.
  std::string_view content(static_cast<const char*>(git_blob_rawcontent(blob)),
                           static_cast<std::size_t>(git_blob_rawsize(blob)));
  PageMetaAt out;
  bool ok = false;
  if (is_valid_utf8(content)) {
    if (auto split = split_frontmatter(content, MetaRecord::Core)) {
      out = {std::move(split->meta.id), format_rfc3339(split->meta.updated_at, UtcOffset::Numeric),
             std::move(split->meta.title), split->meta.updated_at};
      ok = true;
    }
  }
  git_blob_free(blob);
  return ok ? out : fallback(path, commit);
}

}  // namespace sorvel::core

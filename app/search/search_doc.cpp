/*
 * Turns a page into the flat text fields the index stores. build_search_doc copies the metadata
 * even for an encrypted page, then passes over a readable body twice:
 * content_without_secret_blocks drops secret regions line by line, while find_secret_blocks
 * supplies the labels, so the two can differ on what counts as a block.
 */
#include "app/search/search_doc.h"

#include <vector>

#include "app/pages/secret.h"
#include "core/pages/text.h"

namespace sorvel {
namespace {

std::string join_with_spaces(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string content_without_secret_blocks(std::string_view body) {
  std::string out;
  bool inside = false;
  for (std::string_view line : core::split_lines(body)) {
    std::string_view trimmed = core::trim_unicode(line);
    if (trimmed.starts_with(":::secret[")) {
      inside = true;
      continue;
    }
    if (inside) {
      if (trimmed == ":::") inside = false;
      continue;
    }
    // The separator is added only once some text is kept, so leading empty lines vanish:
    // "\n\nfirst" becomes "first".
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

SearchDoc build_search_doc(const Page& page) {
  SearchDoc doc;
  doc.page_id = page.meta.id;
  doc.title = page.meta.title;
  doc.tags = join_with_spaces(page.meta.tags);
  doc.folder = page.meta.folder;
  doc.path = page.path;
  if (!page.meta.encrypted) {
    doc.content = content_without_secret_blocks(page.content);
    auto labels = find_secret_blocks(page.content);
    doc.has_secrets = !labels.empty();
    doc.secret_labels = join_with_spaces(labels);
  }
  return doc;
}

}  // namespace sorvel

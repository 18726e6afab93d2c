#include "app/utilities/consolidate_run.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/pages/listing.h"
#include "app/pages/page_removal.h"
#include "app/pages/page_write.h"
#include "app/pages/safe_path.h"
#include "app/pages/secret.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/secret.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::PageError;

namespace {

constexpr std::string_view kSeparator = "\n---\n\n";

std::string trim_end(std::string_view s) { return std::string(core::trim_end_unicode(s)); }

// A heading's text on its one line: a line break in a title would start a line of its own,
// a fence or an opener perhaps.
std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// The file's bytes as they are now, without following a link; none when it cannot be read.
std::optional<std::string> raw_text(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  auto text = core::read_whole_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A folder's regular files deleted one by one, without following links, then the folder with
// whatever is left; the first file that stays stops it. A link in the folder's place goes
// itself.
void clear_scratch_folder(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (ec) return;
  if (fs::is_symlink(st)) {
    fs::remove(dir, ec);
    return;
  }
  if (!fs::is_directory(st)) return;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!fs::is_regular_file(it->symlink_status(sec))) continue;
    if (!fs::remove(it->path(), sec)) return;
  }
  fs::remove_all(dir, ec);
}

// What a group gathered from one page: its title and opened text, and the file as it was.
struct Source {
  std::string path;
  std::string title;
  core::SecretString text;
  std::string stored;  // the whole file
  std::string page_id;
};

}  // namespace

std::string consolidate_result_json(const ConsolidateResult& r) {
  nlohmann::ordered_json out;
  out["pages_created"] = r.pages_created;
  out["pages_merged"] = r.pages_merged;
  out["secrets_moved"] = r.secrets_moved;
  out["source_pages_deleted"] = r.source_pages_deleted;
  out["source_folders_deleted"] = r.source_folders_deleted;
  out["folders_created"] = r.folders_created;
  return core::dump_compact(out);
}

std::string consolidate_progress_json(const ConsolidateProgress& p) {
  nlohmann::ordered_json out;
  out["current"] = p.current;
  out["total"] = p.total;
  out["current_domain"] = p.current_domain;
  out["pages_created"] = p.pages_created;
  out["secrets_moved"] = p.secrets_moved;
  return core::dump_compact(out);
}

bool has_non_secret_content(std::string_view text) {
  bool found = false;
  SecretBlockWalk walk;
  walk.text = [&](const SecretTextLine& l) {
    const std::string_view line = core::trim_unicode(l.line.text);
    if (line.empty() || line.starts_with("fav:") || line.starts_with("Imported from")) return;
    found = true;
  };
  visit_secret_blocks(text, walk);
  return found;
}

std::optional<DomainPage> find_domain_page(const fs::path& root, std::string_view folder, std::string_view domain) {
  auto dir = safe_join(root, folder);
  std::error_code ec;
  if (!dir || !fs::is_directory(*dir, ec)) return std::nullopt;
  const std::string want = unicode_lowercase(domain);
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->path().extension() != ".md") continue;
    auto page = read_page_file(root, std::string(folder) + "/" + it->path().filename().string());
    if (!page) continue;
    if (unicode_lowercase(page->meta.title) == want) return DomainPage{page->path, std::move(page->content)};
  }
  return std::nullopt;
}

core::PageResult<ConsolidateResult> run_consolidation(const fs::path& root, std::span<const std::uint8_t> key,
                                                      const std::vector<ConsolidateGroup>& all_groups,
                                                      const ConsolidateRequest& request,
                                                      const ConsolidateHooks& hooks) {
  auto progress = [&](const ConsolidateProgress& p) {
    if (hooks.progress) hooks.progress(p);
  };
  auto index = [&](const Page& page) {
    if (hooks.index_pages) hooks.index_pages({page});
  };
  auto unindex = [&](const std::string& id) {
    if (hooks.unindex_page && !id.empty()) hooks.unindex_page(id);
  };

  if (request.test_mode) clear_scratch_folder(root / std::string(kConsolidateTestFolder));
  const std::string target = request.test_mode ? std::string(kConsolidateTestFolder)
                             : request.target_folder.empty() ? std::string("credentials")
                                                             : request.target_folder;
  if (auto v = validate_folder_path(target); !v) return std::unexpected(v.error());
  auto target_dir = safe_join(root, target);
  if (!target_dir) return std::unexpected(target_dir.error());

  PageWriteContext ctx;
  ctx.root = root;
  ctx.key = key;
  ConsolidateResult result;
  std::error_code ec;
  const fs::file_status target_status = fs::status(*target_dir, ec);
  if (ec || target_status.type() == fs::file_type::not_found) {
    std::error_code made;
    fs::create_directories(*target_dir, made);
    if (made) return std::unexpected(PageError::io(made));
    result.folders_created.push_back(target);
  }

  std::size_t count = all_groups.size();
  if (request.test_mode && request.test_limit > 0) count = std::min<std::size_t>(count, request.test_limit);
  const std::uint64_t total = count;

  // Pages this run copied into a written page, with the file as it was then: the only files
  // it may delete, and only while they still read so.
  std::map<std::string, std::string> copied;

  for (std::size_t gi = 0; gi < count; ++gi) {
    const ConsolidateGroup& group = all_groups[gi];
    progress({gi + 1, total, group.domain, result.pages_created, result.secrets_moved});
    if (group.entries.empty()) continue;

    std::vector<Source> sources;
    std::set<std::string> seen, unreadable;
    std::uint64_t moved = 0;
    for (const ConsolidateEntry& e : group.entries) {
      if (seen.count(e.page_path)) {
        ++moved;
        continue;
      }
      if (unreadable.count(e.page_path)) continue;
      auto page = read_page_file(root, e.page_path);
      std::optional<std::string> stored;
      if (page)
        if (auto file = safe_join(root, e.page_path)) stored = raw_text(*file);
      if (!page || !stored) {
        unreadable.insert(e.page_path);
        continue;
      }
      seen.insert(e.page_path);
      std::string opened = decrypt_secret_blocks(page->content, key);
      sources.push_back({e.page_path, page->meta.title, core::SecretString::take(opened), std::move(*stored),
                         page->meta.id});
      ++moved;
    }
    if (sources.empty()) continue;

    const auto found = find_domain_page(root, target, group.domain);
    // Each source is sealed on its own and ends outside any block and fence, so that no
    // source's text decides how a block of another is read: an unclosed fence at the end of
    // one would otherwise take the next one's blocks in, to be written in clear.
    std::string sealed = found ? std::string(kSeparator) : std::string();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (i > 0) sealed += kSeparator;
      sealed += "### From: " + one_line(sources[i].title) + "\n\n";
      std::string section(core::trim_unicode(sources[i].text.view()));
      if (const std::string close = closing_line_for(section); !close.empty()) section += "\n" + close;
      const core::SecretString plain = core::SecretString::take(section);
      auto part = seal_secret_blocks(plain.view(), key);
      if (!part) return std::unexpected(part.error());
      sealed += *part;
      if (!part->empty()) sealed += "\n";
    }

    std::set<std::string> distinct;
    for (const ConsolidateEntry& e : group.entries) distinct.insert(e.page_path);
    const auto again = find_domain_page(root, target, group.domain);
    if (!again) {
      auto made = write_page(ctx, NewPage{group.domain, target}, {}, [&](PageDraft& draft) {
        draft.set_plain_body("Credentials for **" + one_line(group.domain) + "**.\n\n" +
                             trim_end(sealed));
        draft.meta.tags = {"consolidated"};
        return true;
      });
      if (!made) return std::unexpected(made.error().to_page_error());
      index(made->opened);
      ++result.pages_created;
    } else if (distinct.size() == 1 && distinct.count(again->path)) {
      continue;  // the group is that page alone: nothing to gather
    } else {
      std::optional<PageError> unreadable_target;
      auto merged = write_page(ctx, ExistingPage{again->path}, {}, [&](PageDraft& draft) {
        // A page encrypted as a whole takes the sections inside its encryption.
        auto extended = draft.body_to_extend();
        if (!extended) {
          unreadable_target = extended.error();
          return false;
        }
        std::string body = trim_end(*extended);
        if (const std::string close = closing_line_for(body); !close.empty()) body += "\n" + close;
        draft.set_plain_body(body + "\n" + trim_end(sealed));
        return true;
      });
      if (unreadable_target) return std::unexpected(*unreadable_target);
      if (!merged) return std::unexpected(merged.error().to_page_error());
      index(merged->opened);
      ++result.pages_merged;
    }
    result.secrets_moved += moved;
    for (const Source& s : sources) copied.emplace(s.path, s.stored);

    if (request.test_mode) continue;
    for (const std::string& path : distinct) {
      auto was = copied.find(path);
      if (was == copied.end()) continue;  // not ours
      std::string id;
      const bool gone = remove_page_file_if(root, path, [&](const PageFileRead& read) {
        // Edited since it was copied, or holding more than its blocks: it stays.
        if (read.text != was->second || has_non_secret_content(read.page.content)) return false;
        id = read.page.meta.id;
        if (hooks.before_removal) hooks.before_removal(path);
        return true;
      });
      if (gone) unindex(id);
    }
  }

  if (!request.test_mode) {
    for (const std::string& name : request.source_folders) {
      if (name == target) continue;
      auto dir = safe_join(root, name);
      if (!dir) continue;
      std::error_code sec;
      if (!fs::is_directory(fs::symlink_status(*dir, sec))) continue;  // a linked folder is passed over
      for (fs::recursive_directory_iterator it(*dir, sec), end; !sec && it != end; it.increment(sec)) {
        std::error_code fec;
        if (!fs::is_regular_file(it->symlink_status(fec)) || it->path().extension() != ".md") continue;
        const std::string rel = path_to_slash_string(fs::relative(it->path(), root, fec));
        auto was = copied.find(rel);
        if (was == copied.end()) continue;
        const bool gone = remove_page_file_if(root, rel, [&](const PageFileRead& read) {
          if (read.text != was->second || has_non_secret_content(read.text)) return false;
          if (hooks.before_removal) hooks.before_removal(rel);
          return true;
        });
        if (gone) ++result.source_pages_deleted;
      }
      if (fs::is_empty(*dir, sec) && !sec && fs::remove(*dir, sec)) result.source_folders_deleted.push_back(name);
    }
  }

  progress({total, total, "Done", result.pages_created, result.secrets_moved});
  return result;
}

}  // namespace sorvel

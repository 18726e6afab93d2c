/*
 * Writes the built-in help pages into a vault and brings them up to date when the recorded version
 * differs. A refresh first indexes the help folder by title, then trashes superseded pages, then
 * updates or creates the current ones, and records the version last. Failures on single pages are
 * logged and do not stop the run.
 */
#include "app/vault/help_pages.h"

#include <map>
#include <string>
#include <system_error>

#include "app/pages/page_files.h"
#include "app/pages/page_write.h"
#include "app/pages/trash.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {

namespace fs = std::filesystem;

namespace {

// A new vault passes false for log_failure and stays silent; if the version is not recorded, the
// next install_help_pages simply does the refresh.
void record_version(const fs::path& root, bool log_failure) {
  auto r = core::update_config(
      root, [](core::VaultConfig& c) { c.help_pages_version = std::string(kHelpPagesVersion); });
  if (!r && log_failure)
    log::warn(kHelpLogTarget, "Failed to update help_pages_version in config: {}",
              r.error().message());
}

PageWriteContext help_write_context(const fs::path& root) {
  PageWriteContext ctx;
  ctx.root = root;
  return ctx;
}

void create_help_page(const fs::path& root, const HelpPage& page) {
  auto r = write_page(help_write_context(root), NewPage{std::string(page.title), "help"}, {},
                      [&](PageDraft& draft) {
                        draft.set_plain_body(std::string(page.body));
                        return true;
                      });
  if (!r)
    log::warn(kHelpLogTarget, "Failed to create help page '{}': {}", page.title,
              r.error().message());
}

// Title → vault-relative path of every readable page directly in "help"; a later file with
// the same title replaces an earlier one.
std::map<std::string, std::string> index_help_pages(const fs::path& root) {
  std::map<std::string, std::string> by_title;
  std::error_code ec;
  fs::directory_iterator it(root / "help", ec), end;
  // The error code overloads keep a missing or unreadable folder from throwing: the loop ends and
  // the index holds what was found so far.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".md" || p.stem().empty()) continue;
    std::string rel = "help/" + p.filename().string();
    if (auto page = read_page_file(root, rel)) by_title[page->meta.title] = rel;
  }
  return by_title;
}

}  // namespace

void write_initial_help_pages(const fs::path& root) {
  for (const auto& page : builtin_help_pages()) create_help_page(root, page);
  record_version(root, false);
}

void install_help_pages(const fs::path& root) {
  const core::VaultConfig cfg = core::read_config(root);
  if (cfg.help_pages_version == kHelpPagesVersion) return;

  // The index is complete before anything is trashed or written, so the folder is not changed
  // while it is being walked.
  auto by_title = index_help_pages(root);
  for (std::string_view title : superseded_help_titles()) {
    auto it = by_title.find(std::string(title));
    if (it == by_title.end()) continue;
    // Copied out because erasing the entry destroys the string it refers to.
    std::string path = it->second;
    by_title.erase(it);
    if (auto r = move_to_trash(root, path, cfg.trash_retention_days); !r)
      log::warn(kHelpLogTarget, "Failed to remove legacy help page '{}': {}", title,
                r.error().message());
  }
  for (const auto& page : builtin_help_pages()) {
    auto it = by_title.find(std::string(page.title));
    if (it == by_title.end()) {
      create_help_page(root, page);
      continue;
    }
    // A help page the user encrypted is theirs now.
    auto r =
        write_page(help_write_context(root), ExistingPage{it->second}, {}, [&](PageDraft& draft) {
          // Returning false gives the write up and leaves the file as it is.
          if (draft.meta.encrypted) return false;
          draft.set_plain_body(std::string(page.body));
          return true;
        });
    // Refused is the expected outcome for an encrypted page and no reason to warn.
    if (!r && r.error().kind != PageWriteError::Kind::Refused)
      log::warn(kHelpLogTarget, "Failed to update help page '{}': {}", page.title,
                r.error().message());
  }
  // Comes last so that a refresh cut short is run again next time.
  record_version(root, true);
  log::info(kHelpLogTarget, "Refreshed help pages to version {}", kHelpPagesVersion);
}

}  // namespace sorvel

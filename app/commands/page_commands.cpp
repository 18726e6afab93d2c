/*
 * Carries out the window's page commands: creating, reading, editing, trashing and restoring
 * pages. An edit is a lambda over a PageDraft that command_write, or command_body_write when a
 * body is being set, passes to write_page together with the root, the key and a sink for index and
 * commit. Deleting and restoring do not use that sink and call the index and commit helpers
 * themselves, once the files have changed. Failures of the index hooks are logged and commit
 * results are dropped, so neither undoes or fails a page change. Pages returned by the write
 * commands are in opened form, not as stored.
 */
#include "app/commands/page_commands.h"

#include <system_error>

#include "app/git/git_state.h"
#include "app/git/restore.h"
#include "app/pages/listing.h"
#include "app/pages/memory_pages.h"
#include "app/pages/page_write.h"
#include "app/pages/safe_path.h"
#include "app/pages/secret.h"
#include "core/util/file.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel::commands {
namespace fs = std::filesystem;
using core::PageError;

namespace {

// A missing key is reported as the vault not being open, even when a root is set.
PageResult<core::SecretBytes> key_of(const VaultState& v) {
  auto key = v.master_key();
  if (!key) return std::unexpected(PageError::vault_not_open());
  return std::move(*key);
}

std::uint32_t trash_retention(const fs::path& root) {
  return core::read_config(root).trash_retention_days;
}

// What each page command hands its change to: the index when the change touches what search
// finds, and the batched commit.
enum class Index { Page, None };

// The callbacks hold `s` by reference, so the sink must not outlive it. Index::None leaves only
// `index` unset; removal from the index and the commit are wired up in both cases.
PageChangeSink command_sink(const VaultServices& s, Index index) {
  PageChangeSink sink;
  if (index == Index::Page) sink.index = [&s](const Page& page) { index_page(s, page); };
  sink.unindex = [&s](std::string_view id) { unindex_page(s, id); };
  sink.record = [&s](std::string_view message) { record_change(s, message); };
  return sink;
}

// A page command's write: with the key held when it is (the window's writes encrypt a body
// holding a credential typed outside its blocks), its answer the page opened.
PageResult<Page> command_write(VaultState& v, const VaultServices& s, const PageWriteTarget& target,
                               Index index, const PageEdit& edit,
                               PlaintextSecrets plaintext = PlaintextSecrets::Keep) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  // The key may be absent here, and the write then goes ahead without one. Both `key` and `sink`
  // must stay alive until write_page returns, because the context only points at them.
  auto key = v.master_key();
  const PageChangeSink sink = command_sink(s, index);
  PageWritePolicy policy;
  policy.plaintext = plaintext;
  auto written = write_page(command_write_context(v, *root, key, &sink), target, policy, edit);
  if (!written) return std::unexpected(written.error().to_page_error());
  // Answers with the opened page and not `stored`, whose body may be sealed.
  return std::move(written->opened);
}

// The same for a body the window sends: the key is needed to seal it.
PageResult<Page> command_body_write(VaultState& v, const VaultServices& s,
                                    const PageWriteTarget& target, const PageEdit& edit) {
  // Only checks that there is a key, so that a body is refused before any writing starts;
  // command_write fetches the key it uses itself.
  if (auto key = key_of(v); !key) return std::unexpected(key.error());
  return command_write(v, s, target, Index::Page, edit, PlaintextSecrets::EncryptWholeBody);
}

}  // namespace

// The context borrows the key's bytes, the clock and the sink, so the caller must keep all three
// alive for as long as it is used. Without a key, ctx.key keeps its default.
PageWriteContext command_write_context(const VaultState& v, const fs::path& root,
                                       const std::optional<core::SecretBytes>& key,
                                       const PageChangeSink* sink) {
  PageWriteContext ctx;
  ctx.root = root;
  if (key) ctx.key = key->span();
  ctx.clock = &v.clock();
  ctx.sink = sink;
  return ctx;
}

PageResult<fs::path> page_vault_root(const VaultState& v) {
  auto root = v.vault_path();
  if (!root) return std::unexpected(PageError::vault_not_open());
  return *root;
}

// Does nothing when there is no git state. The commit's result is dropped on purpose: the page has
// already changed on disk, and a failed commit must not report that change as failed.
void record_change(const VaultServices& s, std::string_view message) {
  if (s.git) (void)commit_after_change(*s.git, message);
}

namespace {

// Keeps a hook's exception from escaping into a command whose file change is already done. The
// second handler catches what is not derived from std::exception, which has no text to log.
template <class F>
void run_hook(std::string_view what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    log::error("sorvel_lib::commands::search", "Search index {} failed: {}", what, e.what());
  } catch (...) {
    log::error("sorvel_lib::commands::search", "Search index {} failed", what);
  }
}

}  // namespace

void index_page(const VaultServices& s, const Page& page) {
  // `hooks` itself must be set; the individual callbacks may be empty, and are then skipped.
  if (s.hooks->index_page) run_hook("update", [&] { s.hooks->index_page(page); });
}

void unindex_page(const VaultServices& s, std::string_view page_id) {
  if (s.hooks->unindex_page) run_hook("remove", [&] { s.hooks->unindex_page(page_id); });
}

// Prefers the opened text. When there is no key or the body cannot be decrypted, the page is still
// indexed, with its body in stored form.
void index_stored_page(const VaultState& v, const VaultServices& s, const Page& stored) {
  if (auto opened = open_page_for_display(stored, v)) index_page(s, *opened);
  else index_page(s, stored);
}

void record_page_change(const VaultServices& s, const Page& page, std::string_view message) {
  index_page(s, page);
  record_change(s, message);
}

GitResult<std::string> restore_page_version(VaultState& v, const VaultServices& s,
                                            std::string_view oid, std::string_view path) {
  if (!s.git) return std::unexpected(GitError::other("history not available"));
  const std::optional<fs::path> root = v.vault_path();
  auto commit = git_restore_to_commit(root, *s.git, oid, path);
  if (!commit) return commit;
  // Reached only after a successful restore, and `*root` relies on that call failing when no vault
  // is open. If the file cannot be read back as a page, indexing is skipped and the restore still
  // counts as done.
  if (auto page = read_page_file(*root, path)) index_stored_page(v, s, *page);
  // Sent last, so that listeners who reload find the files and the index already updated.
  v.emit("pages-changed");
  return commit;
}

// Needs the key even for a page with nothing encrypted, so reading any page this way fails without
// it. Only the content changes: meta.encrypted stays true beside a plain body, so the result must
// not be stored as it stands.
PageResult<Page> open_page_for_display(Page page, const VaultState& v) {
  auto key = key_of(v);
  if (!key) return std::unexpected(key.error());
  if (page.meta.encrypted) {
    auto plain = decrypt_full_body(page.content, key->span());
    if (!plain) return std::unexpected(plain.error());
    page.content = std::move(*plain);
  } else {
    // Unlike the whole-body branch, this one has no error to pass on.
    page.content = decrypt_secret_blocks(page.content, key->span());
  }
  return page;
}

// The body goes in as plain text, and sealing is left to the write. Returning true from an edit
// lets the write proceed; returning false abandons it.
PageResult<Page> create_page(VaultState& v, const VaultServices& s, std::string_view title,
                             std::string_view folder, std::string_view content) {
  return command_body_write(v, s, NewPage{std::string(title), std::string(folder)},
                            [&](PageDraft& draft) {
                              draft.set_plain_body(std::string(content));
                              return true;
                            });
}

PageResult<Page> read_page(VaultState& v, std::string_view path) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto page = read_page_file(*root, path);
  if (!page) return page;
  return open_page_for_display(std::move(*page), v);
}

PageResult<Page> update_page(VaultState& v, const VaultServices& s, std::string_view path,
                             std::string_view content) {
  // A page encrypted by the user's choice stays so; one the scan encrypted is judged again.
  return command_body_write(v, s, ExistingPage{std::string(path)}, [&](PageDraft& draft) {
    draft.set_plain_body(std::string(content));
    return true;
  });
}

// Copies the body in its stored form, so nothing is decrypted and no key is demanded. "Plan"
// becomes "Plan (Copy)" in the same folder.
PageResult<Page> duplicate_page(VaultState& v, const VaultServices& s, std::string_view path) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto source = read_page_file(*root, path);
  if (!source) return source;
  const std::string title = source->meta.title + " (Copy)";
  return command_write(v, s, NewPage{title, source->meta.folder}, Index::Page,
                       [&](PageDraft& draft) {
                         // The flag must travel with the stored body; otherwise an encrypted body
                         // would be treated as ordinary text with sealed blocks.
                         draft.meta.encrypted = source->meta.encrypted;
                         draft.set_stored_body(std::move(source->content));
                         return true;
                       });
}

// Flips the value found in the draft, so the caller does not state which way to go. Index::None is
// passed since a pin is not something search looks at.
PageResult<Page> toggle_pin(VaultState& v, const VaultServices& s, std::string_view path) {
  return command_write(v, s, ExistingPage{std::string(path)}, Index::None, [](PageDraft& draft) {
    draft.meta.pinned = !draft.meta.pinned;
    return true;
  });
}

PageResult<Page> toggle_archive(VaultState& v, const VaultServices& s, std::string_view path) {
  return command_write(v, s, ExistingPage{std::string(path)}, Index::None, [](PageDraft& draft) {
    draft.meta.archived = !draft.meta.archived;
    return true;
  });
}

PageResult<Page> set_memory_reviewed(VaultState& v, const VaultServices& s, std::string_view path,
                                     bool reviewed) {
  // The edit can only answer true or false, so the reason for a refusal is carried out through
  // this variable.
  std::optional<PageError> refused;
  auto written =
      command_write(v, s, ExistingPage{std::string(path)}, Index::None, [&](PageDraft& draft) {
        // Checked inside the edit, so the folder judged is that of the very page being written.
        if (!is_memory_folder(draft.meta.folder)) {
          refused = PageError::not_found(std::string(path) + " is not a memory page");
          return false;
        }
        draft.meta.reviewed = reviewed;
        return true;
      });
  // Comes first because the specific reason matters more than whatever an abandoned write answers.
  if (refused) return std::unexpected(*refused);
  return written;
}

PageResult<Page> move_page(VaultState& v, const VaultServices& s, std::string_view path,
                           std::string_view new_folder) {
  return command_write(v, s, ExistingPage{std::string(path)}, Index::Page, [&](PageDraft& draft) {
    draft.move_to(std::string(new_folder));
    return true;
  });
}

PageResult<Page> update_tags(VaultState& v, const VaultServices& s, std::string_view path,
                             const std::vector<std::string>& tags) {
  return command_write(v, s, ExistingPage{std::string(path)}, Index::Page, [&](PageDraft& draft) {
    draft.meta.tags = tags;
    return true;
  });
}

PageResult<Page> update_title(VaultState& v, const VaultServices& s, std::string_view path,
                              std::string_view title) {
  return command_write(v, s, ExistingPage{std::string(path)}, Index::Page, [&](PageDraft& draft) {
    draft.meta.title = std::string(title);
    // Uses the new title as the change's message; the other edits here leave the message alone.
    draft.message = std::string(title);
    return true;
  });
}

std::string plaintext_secret_findings(std::string_view content) {
  std::string out = "[";
  for (const auto& f : scan_plaintext_secrets(content)) {
    if (out.size() > 1) out += ',';
    out += "{\"kind\":";
    write_json_string(out, f.kind);
    out += ",\"line\":" + std::to_string(f.line) + "}";
  }
  return out + "]";
}

PageResult<Page> toggle_encryption(VaultState& v, const VaultServices& s, std::string_view path) {
  std::optional<PageError> refused;
  auto written = command_body_write(v, s, ExistingPage{std::string(path)}, [&](PageDraft& draft) {
    // Opened before any flag changes; if that fails, the edit is abandoned and the page keeps its
    // state.
    auto plain = draft.opened_body();
    if (!plain) {
      refused = plain.error();
      return false;
    }
    // Encrypted by choice becomes sealed blocks (which the scan may encrypt again); encrypted
    // by the scan, or not at all, becomes encrypted by choice.
    const bool by_choice = draft.meta.encrypted && !draft.meta.auto_encrypted;
    draft.meta.encrypted = !by_choice;
    draft.meta.auto_encrypted = false;
    draft.set_plain_body(std::move(*plain));
    return true;
  });
  if (refused) return std::unexpected(*refused);
  return written;
}

PageResult<TrashItem> delete_page(VaultState& v, const VaultServices& s, std::string_view path) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  // Read before the move, since the id and title are needed afterwards and the file is then gone
  // from this path. A page that cannot be read is still trashed, but without the index and commit
  // steps.
  auto page = read_page_file(*root, path);
  auto item = move_to_trash(*root, path, trash_retention(*root), v.clock());
  if (!item) return item;  // still in place, so still findable
  if (page) {
    unindex_page(s, page->meta.id);
    record_change(s, page->meta.title);
  }
  return item;
}

// Paths that do not resolve or are not regular files are skipped, where delete_page would answer
// with an error. Given three paths of which one is missing, it moves 2 and records "Bulk delete (2
// pages)". A path listed twice counts once, as its file is gone the second time.
PageResult<std::uint64_t> delete_pages_bulk(VaultState& v, const VaultServices& s,
                                            const std::vector<std::string>& paths) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  const std::uint32_t days = trash_retention(*root);
  std::uint64_t moved = 0;
  for (const std::string& p : paths) {
    auto full = resolve_page_path(*root, p);
    std::error_code ec;
    // symlink_status does not follow links, so a link is skipped even when it leads to a page.
    if (!full || !fs::is_regular_file(fs::symlink_status(*full, ec))) continue;
    auto page = read_page_file(*root, p);
    // A failed move ends the run with its error; pages moved before it stay in the trash.
    if (auto t = move_to_trash(*root, p, days, v.clock()); !t) return std::unexpected(t.error());
    if (page) unindex_page(s, page->meta.id);
    ++moved;
  }
  record_change(s, "Bulk delete (" + std::to_string(moved) + " pages)");
  return moved;
}

PageResult<std::vector<TrashItem>> trash_list(VaultState& v) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  return list_trash(*root, trash_retention(*root));
}

PageResult<Page> trash_restore(VaultState& v, const VaultServices& s, std::string_view id) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  // The id becomes part of a file name, so only ASCII letters, digits and hyphens are accepted.
  // With no dot or slash, "../x" cannot name a file outside the trash folder.
  auto bad_id = [&] {
    return std::unexpected(PageError::trash("not a trash entry id: " + std::string(id)));
  };
  // Needs its own test because the loop below has nothing to reject in an empty id.
  if (id.empty()) return bad_id();
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return bad_id();
  const fs::path dir = trash_dir(*root);
  auto record = core::read_whole_file(dir / (std::string(id) + ".json"));
  if (!record) return std::unexpected(PageError::trash("no trash entry " + std::string(id)));
  auto entry = TrashEntry::deserialize(*record);
  if (!entry) return std::unexpected(entry.error());
  auto text = core::read_whole_file(dir / (std::string(id) + ".md"));
  if (!text) return std::unexpected(PageError::io(text.error()));

  // Through the one page write, which chooses the place under its tree lock: an unsealed block
  // another program typed into the page before it was trashed is sealed now.
  auto key = v.master_key();
  // No sink is passed: indexing and the commit wait until the end, when the entry has left the
  // trash and the page has been read back.
  auto written = write_page(command_write_context(v, *root, key),
                            RestoredPage{entry->original_path, entry->title, std::move(*text)}, {},
                            [](PageDraft& draft) {
                              // Restoring is not an edit, so the page keeps the update time it
                              // had.
                              draft.stamp_updated_at = false;
                              return true;
                            });
  if (!written) return std::unexpected(written.error().to_page_error());
  // The write chooses the final place, which may differ from original_path, so the page is read
  // back from here.
  const std::string target = written->stored.path;
  // Removed only after the page has been written; a failed write leaves the entry in the trash to
  // be restored later.
  if (auto r = remove_trash_entry(*root, id); !r) return std::unexpected(r.error());
  auto page = read_page_file(*root, target);
  if (!page) return page;
  auto opened = open_page_for_display(std::move(*page), v);
  if (!opened) return opened;
  record_page_change(s, *opened, "Restored: " + opened->meta.title);
  return opened;
}

// Touches only the trash. The index and commit steps belong to deleting a page, so none follow
// here.
PageResult<void> trash_purge(VaultState& v, std::string_view id) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  return remove_trash_entry(*root, id);
}

// Stops at the first entry that cannot be removed; those before it are already gone. The size of
// the list is therefore the number removed whenever a count is returned, and 0 for an empty trash.
PageResult<std::uint64_t> trash_empty(VaultState& v) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto items = list_trash(*root, trash_retention(*root));
  if (!items) return std::unexpected(items.error());
  for (const auto& item : *items)
    if (auto r = remove_trash_entry(*root, item.id); !r) return std::unexpected(r.error());
  return items->size();
}

}  // namespace sorvel::commands

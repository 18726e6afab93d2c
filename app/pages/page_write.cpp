/*
 * Turns a target, a policy and a caller's edit into one page file on disk, or into an error. The
 * run takes its locks and builds a draft from the target, then the edit changes that draft. The
 * body is settled next, because settling it can alter the front matter's encryption flags, and
 * after it the destination. Front matter and body are then serialized together and written. The
 * sink, if there is one, gets the result after the run has let go of its own locks. Failures
 * before that point return early, and the locks are released by their destructors.
 */
#include "app/pages/page_write.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "app/pages/move.h"
#include "app/pages/page_name_record.h"
#include "app/pages/page_write_lock.h"
#include "app/pages/safe_path.h"
#include "app/pages/secret.h"
#include "core/sync/working_tree_lock.h"

namespace sorvel {
namespace fs = std::filesystem;

std::string PageWriteError::message() const {
  switch (kind) {
    case Kind::Page:
      return page.message();
    case Kind::HoldsSecrets:
      return text;
    case Kind::PlaintextSecret:
      return plaintext_refusal_text(findings);
    case Kind::UnclosedBlock:
      return unclosed_block_refusal_text(line);
    case Kind::HoldsNul:
      return std::string(kNulContentMessage);
    case Kind::Changed:
      return "the page changed on disk while it was written";
    case Kind::Refused:
      return text.empty() ? "the write was refused" : text;
  }
  // Reached just for a value outside the enumerators, since each case above returns.
  return {};
}

// The kind, findings and line do not survive this conversion: what is not a page store error
// becomes invalid content carrying the text from message().
PageError PageWriteError::to_page_error() const {
  if (kind == Kind::Page) return page;
  return PageError::invalid_content(message());
}

// Needs the key only when the whole body is encrypted. A page with sealed blocks is returned with
// them still sealed, so text can be added to it while the key is not held. A new page gives an
// empty string.
PageResult<std::string> PageDraft::body_to_extend() const {
  if (stored_ && stored_->meta.encrypted) return opened_body();
  return stored_ ? stored_->content : std::string();
}

// With a stored page the key is asked for first, so even a body without any secret block fails
// while the vault is closed. A new page has nothing to open and gives an empty string without a
// key.
PageResult<std::string> PageDraft::opened_body() const {
  if (!stored_) return std::string();
  if (key_.empty()) return std::unexpected(PageError::vault_not_open());
  if (stored_->meta.encrypted) return decrypt_full_body(stored_->content, key_);
  return decrypt_secret_blocks(stored_->content, key_);
}

namespace {

PageWriteResult<PageWritten> fail(PageError e) {
  return std::unexpected(PageWriteError::from(std::move(e)));
}

// Sets `reading`, which lets a caller tell a page that could not be resolved or loaded from one
// whose write failed with the same page error.
PageWriteResult<PageWritten> fail_reading(PageError e) {
  PageWriteError out = PageWriteError::from(std::move(e));
  out.reading = true;
  return std::unexpected(std::move(out));
}

PageWriteResult<PageWritten> fail(PageWriteError::Kind kind, std::string text = {}) {
  PageWriteError e;
  e.kind = kind;
  e.text = std::move(text);
  return std::unexpected(std::move(e));
}

// The body the file gets, from the draft and the policy.
PageWriteResult<std::string> stored_body_of(PageDraft& draft, std::optional<std::string>& plain,
                                            const std::optional<std::string>& stored_body,
                                            const PageWritePolicy& policy,
                                            std::span<const std::uint8_t> key) {
  // The fail() helpers return a result of PageWritten, which does not fit this function's result
  // of a string, so errors are built here as a bare unexpected.
  auto err = [](PageWriteError::Kind kind) {
    PageWriteError e;
    e.kind = kind;
    return std::unexpected(std::move(e));
  };
  PageMeta& meta = draft.meta;
  // A stored body wins over a plain one set on the same draft and is returned as it is, ahead of
  // the policy and sealing steps below.
  if (stored_body) return *stored_body;
  if (!plain) {
    // The body as stored: an unsealed block that another editor typed in is sealed now, by
    // whichever writer comes next, so that the history never takes it in the clear.
    const std::string& body = draft.stored()->content;
    // Three cases keep the body as read: it is already encrypted whole, there is no key to seal
    // with, or no block stands unsealed.
    if (meta.encrypted || key.empty() || !holds_unsealed_block(body)) return body;
    auto sealed = seal_secret_blocks(body, key);
    if (!sealed) return std::unexpected(PageWriteError::from(sealed.error()));
    return std::move(*sealed);
  }
  if (plain->find('\0') != std::string::npos) return err(PageWriteError::Kind::HoldsNul);
  switch (policy.plaintext) {
    case PlaintextSecrets::Keep:
      break;
    case PlaintextSecrets::Refuse:
      if (auto opener = unclosed_block_line(*plain)) {
        PageWriteError e;
        e.kind = PageWriteError::Kind::UnclosedBlock;
        e.line = *opener + 1;
        return std::unexpected(std::move(e));
      }
      // A page encrypted whole skips the scan, as the encryption below covers a credential typed
      // anywhere in its body.
      if (!meta.encrypted) {
        auto findings = scan_plaintext_secrets(*plain);
        if (!findings.empty()) {
          PageWriteError e;
          e.kind = PageWriteError::Kind::PlaintextSecret;
          e.findings = std::move(findings);
          return std::unexpected(std::move(e));
        }
      }
      break;
    case PlaintextSecrets::EncryptWholeBody:
      // Encrypted by the user's choice stays so; else the scan decides.
      if (!meta.encrypted || meta.auto_encrypted) {
        // Both flags follow the scan, in both directions. A page with encrypted and auto_encrypted
        // true whose new text has no finding gets both false and is no longer encrypted whole;
        // encrypted true with auto_encrypted false never gets here.
        const bool found = !scan_plaintext_secrets(*plain).empty();
        meta.encrypted = found;
        meta.auto_encrypted = found;
      }
      break;
  }
  // Tested after the switch because the policy may just have changed the flag. Without a key the
  // write is refused, so the text does not reach the disk in the clear.
  if (meta.encrypted) {
    if (key.empty()) return std::unexpected(PageWriteError::from(PageError::vault_not_open()));
    auto sealed = encrypt_enc_v1(*plain, key);
    if (!sealed) return std::unexpected(PageWriteError::from(sealed.error()));
    return std::move(*sealed);
  }
  if (!holds_unsealed_block(*plain)) return std::move(*plain);
  if (key.empty()) return std::unexpected(PageWriteError::from(PageError::vault_not_open()));
  auto sealed = seal_secret_blocks(*plain, key);
  if (!sealed) return std::unexpected(PageWriteError::from(sealed.error()));
  return std::move(*sealed);
}

// Works on a copy, so the stored form stays as written. Without a key, or when a whole body does
// not decrypt, the content stays in its stored form and no error is raised: the change is already
// on disk by then.
Page opened_copy(const Page& stored, std::span<const std::uint8_t> key) {
  Page out = stored;
  if (key.empty()) return out;
  if (stored.meta.encrypted) {
    if (auto plain = decrypt_full_body(stored.content, key)) out.content = std::move(*plain);
  } else {
    out.content = decrypt_secret_blocks(stored.content, key);
  }
  return out;
}

}  // namespace

// The index is brought up to date before the message is recorded, and the notice comes last, so
// whoever is notified finds both done. A trashed page is taken out of the index by its id.
void hand_page_change(const PageChangeSink& sink, const PageWritten& written) {
  if (written.trashed) {
    if (sink.unindex) sink.unindex(written.stored.meta.id);
  } else if (sink.index) {
    sink.index(written.opened);
  }
  if (sink.record) sink.record(written.message);
  if (sink.notify) sink.notify();
}

// A struct and not a free function because PageDraft names it as a friend: the run reads and fills
// the draft's private fields, which an edit can reach only through the public methods.
struct PageWriteRun {
  static PageWriteResult<PageWritten> run(const PageWriteContext& ctx,
                                          const PageWriteTarget& target,
                                          const PageWritePolicy& policy, const PageEdit& edit);
};

PageWriteResult<PageWritten> PageWriteRun::run(const PageWriteContext& ctx,
                                               const PageWriteTarget& target,
                                               const PageWritePolicy& policy,
                                               const PageEdit& edit) {
  // Read once, so a new page's file name, created_at and updated_at all come from the same
  // instant.
  const core::UtcTime now = ctx.clock->now();
  PageDraft draft;
  draft.key_ = ctx.key;
  fs::path full;     // the file read (an existing page)
  fs::path dir;      // a new page's folder
  std::string path;  // vault-relative
  std::string file_name;
  PageNameRecord* names = nullptr;
  // Declared before the tree lock, so an early return destroys them in reverse: the tree lock goes
  // first, then the page lock.
  std::optional<PageWriteLock> page_lock;
  // Deferred, because each target takes it at its own point. The mutex is recursive, so a caller
  // that already holds the tree lock on this thread can lock it again here.
  std::unique_lock<std::recursive_mutex> tree_lock(core::working_tree_mutex(), std::defer_lock);
  std::optional<core::FileStamp> stamp;

  if (const auto* existing = std::get_if<ExistingPage>(&target)) {
    path = existing->path;
    auto resolved =
        existing->file ? PageResult<fs::path>(*existing->file) : resolve_page_path(ctx.root, path);
    if (!resolved) return fail_reading(resolved.error());
    // The page lock comes before the tree lock, and the page is loaded after both, so the draft
    // starts from what the file holds under the locks.
    if (!ctx.tree_locked_by_caller) page_lock.emplace(*resolved);
    tree_lock.lock();
    auto loaded =
        existing->file ? load_page_file_at(*existing->file, path) : load_page_file(ctx.root, path);
    if (!loaded) return fail_reading(loaded.error());
    full = std::move(loaded->full);
    // Only an existing page gets a stamp; for new and restored pages the policy's
    // only_if_unchanged therefore has nothing to compare.
    stamp = loaded->stamp;
    // Copied before the next line moves the same meta away. The draft's meta is the one to edit,
    // while stored_ keeps the page as read.
    draft.meta = loaded->page.meta;
    draft.stored_ = Page{std::move(loaded->page.meta), std::move(loaded->page.body), path};
    if (policy.refuse_page_with_secrets && page_holds_secrets(*draft.stored_))
      return fail(PageWriteError::Kind::HoldsSecrets, *policy.refuse_page_with_secrets);
  } else if (const auto* restored = std::get_if<RestoredPage>(&target)) {
    if (restored->text.find('\0') != std::string::npos) return fail(PageWriteError::Kind::HoldsNul);
    auto split = split_frontmatter(restored->text);
    if (!split) return fail(split.error());
    // From the test that the place is free to the write, so that no other page is replaced.
    tree_lock.lock();
    path = restored->path;
    auto place = resolve_page_path(ctx.root, path);
    if (!place) return fail(place.error());
    std::error_code ec;
    // symlink_status does not follow a link, so a link whose target is gone still counts as taking
    // the place.
    if (fs::exists(fs::symlink_status(*place, ec))) {
      const std::size_t slash = path.rfind('/');
      const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
      auto name = free_page_name(place->parent_path(), page_file_name(restored->title, now));
      if (!name) return fail(name.error());
      // For "work/a.md" the folder is "work" and the result is "work/" plus the free name; a path
      // without a slash gives the name alone. The new path is then resolved again, since `place`
      // still points at the taken one.
      path = folder.empty() ? *name : folder + "/" + *name;
      place = resolve_page_path(ctx.root, path);
      if (!place) return fail(place.error());
    }
    // A folder that went since the page was kept is made again.
    fs::create_directories(place->parent_path(), ec);
    if (ec) return fail(PageError::io(ec));
    full = std::move(*place);
    draft.meta = split->meta;
    // Filling stored_ makes the steps below treat this as a page that exists: with no new body
    // set, the kept one goes through the sealing of unsealed blocks.
    draft.stored_ = Page{std::move(split->meta), std::move(split->body), path};
  } else {
    const auto& made = std::get<NewPage>(target);
    if (auto v = validate_folder_path(made.folder); !v) return fail(v.error());
    auto joined = safe_join_pages(ctx.root, made.folder);
    if (!joined) return fail(joined.error());
    dir = std::move(*joined);
    names = made.names;
    file_name = page_file_name(made.title, now);
    draft.meta.id = new_page_id();
    draft.meta.title = made.title;
    draft.meta.created_at = now;
    draft.meta.updated_at = now;
    draft.meta.folder = made.folder;
    // Gives a new page an empty plain body, so an edit that sets none still has one. Without it
    // stored_body_of would look for a stored page that is not there.
    draft.set_plain_body(std::string());
    // From the choice of a free name to the write, or a second page of the same title made
    // meanwhile would take the same name and replace this one.
    tree_lock.lock();
  }

  if (!edit(draft)) return fail(PageWriteError::Kind::Refused);
  // A page for the trash leaves here, before the body, policy and destination steps. Changes the
  // edit made to the meta are not written, and the result carries the page as it was read.
  if (draft.trash_days_ && draft.stored_) {
    auto item = sorvel::move_to_trash(ctx.root, path, *draft.trash_days_, *ctx.clock);
    if (!item) return fail(item.error());
    tree_lock.unlock();
    page_lock.reset();
    PageWritten out;
    out.previous_path = path;
    out.stored = std::move(*draft.stored_);
    out.opened = opened_copy(out.stored, ctx.key);
    out.trashed = std::move(*item);
    out.message = draft.message ? *draft.message : out.stored.meta.title;
    if (ctx.sink) hand_page_change(*ctx.sink, out);
    return out;
  }
  // Must come before the serialization below, because it may switch meta.encrypted and
  // meta.auto_encrypted, and the front matter has to agree with the form of the body.
  auto body = stored_body_of(draft, draft.plain_, draft.stored_body_, policy, ctx.key);
  if (!body) return std::unexpected(std::move(body.error()));
  // Runs after the edit, so a time the edit put in updated_at is replaced unless it also cleared
  // stamp_updated_at.
  if (draft.stamp_updated_at) draft.meta.updated_at = now;

  // Where the file goes.
  fs::path dest = full;
  std::string dest_path = path;
  bool moved = false;
  std::error_code ec;
  if (draft.stored_ && draft.move_to_) {
    const std::string& folder = *draft.move_to_;
    if (auto v = validate_folder_path(folder); !v) return fail(v.error());
    auto target_dir = safe_join_pages(ctx.root, folder);
    if (!target_dir) return fail(target_dir.error());
    fs::create_directories(*target_dir, ec);
    if (ec) return fail(PageError::io(ec));
    const std::string name = full.filename().string();
    draft.meta.folder = folder;
    // Writing into the file's own folder and then removing "the old file" would delete the
    // page: such a move rewrites it in place.
    if (!fs::equivalent(*target_dir, full.parent_path(), ec)) {
      // Another page of the same name in the target keeps its file; this one takes a free name.
      auto free = free_page_name(*target_dir, name);
      if (!free) return fail(free.error());
      // Moving "work/a.md" to "home" where "a.md" is taken gives a free name such as "a-2.md", and
      // dest_path becomes "home/a-2.md".
      dest = *target_dir / *free;
      dest_path = folder + "/" + *free;
      moved = true;
    } else {
      dest_path = folder + "/" + name;
    }
  } else if (!draft.stored_) {
    // The folder is made only now, so an edit or a body that is refused leaves no empty folder
    // behind.
    fs::create_directories(dir, ec);
    if (ec) return fail(PageError::io(ec));
    auto free = names ? free_page_name(dir, file_name, *names) : free_page_name(dir, file_name);
    if (!free) return fail(free.error());
    dest = dir / *free;
    dest_path = draft.meta.folder + "/" + *free;
  }

  auto text = serialize_frontmatter(draft.meta, *body);
  if (!text) return fail(text.error());
  std::function<bool()> still_current;
  // The test looks at the file that was read, even when a move writes to another path. It stays
  // empty when the policy does not ask for it or there is no stamp.
  if (policy.only_if_unchanged && stamp)
    still_current = [&] { return core::still_same_file(full, *stamp); };
  auto written = write_text_atomic_if(dest, *text, still_current);
  if (!written) return fail(written.error());
  if (!*written) return fail(PageWriteError::Kind::Changed);
  if (moved) {
    // The move is whole or not at all: two files would hold one page id.
    fs::remove(full, ec);
    // The new file is taken away again and the caller gets the error of the first removal; an
    // error of the undo itself is dropped.
    if (ec) {
      std::error_code undo;
      fs::remove(dest, undo);
      return fail(PageError::io(ec));
    }
    const std::string& old_folder = draft.stored_->meta.folder;
    // Done once the move stands, and its result is ignored: a failed media copy does not turn a
    // completed move into an error.
    if (old_folder != draft.meta.folder)
      (void)copy_referenced_media(ctx.root, *body, old_folder, draft.meta.folder);
  }
  tree_lock.unlock();
  page_lock.reset();

  PageWritten out;
  out.previous_path = draft.stored_ ? path : dest_path;
  out.stored = Page{std::move(draft.meta), std::move(*body), dest_path};
  // Opened from the stored form and not from the text the edit set, so the index gets what the
  // file really holds.
  out.opened = opened_copy(out.stored, ctx.key);
  // The title comes from out.stored because draft.meta was moved into it above.
  out.message = draft.message ? *draft.message : out.stored.meta.title;
  if (ctx.sink) hand_page_change(*ctx.sink, out);
  return out;
}

PageWriteResult<PageWritten> write_page(const PageWriteContext& context,
                                        const PageWriteTarget& target,
                                        const PageWritePolicy& policy, const PageEdit& edit) {
  return PageWriteRun::run(context, target, policy, edit);
}

}  // namespace sorvel

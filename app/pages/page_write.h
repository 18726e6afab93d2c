#pragma once
// The one way the program writes a page body or its front matter. Under the page's lock (and
// the working-tree lock, from the read to the write) it reads the page, lets the caller judge
// and change what it read, seals what it writes by the one block rule (every unsealed closed
// block sealed, whoever writes, or the whole body encrypted), refuses what no page may hold,
// and writes the file. Only then, with the locks let go, is the change handed to the index and
// the history batch, once: no holder of a page lock ever waits for the commit lock. Each caller
// passes its own policy: who may overwrite a page that holds secrets, and what a body with a
// credential typed outside its blocks gets.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/pages/page_files.h"
#include "app/pages/secret_guard.h"
#include "app/pages/trash.h"
#include "core/util/clock.h"

namespace sorvel {

class PageNameRecord;

// What a new plain body holding a credential outside its blocks gets.
enum class PlaintextSecrets {
  Keep,              // written as the page keeps it: the writer's text holds no free credential
  Refuse,            // refused (the local API's writes), and so is a body whose last block has
                     // no closing line, whose lines no seal would cover
  EncryptWholeBody,  // the whole body encrypted, marked `auto_encrypted` (the window's writes)
};

struct PageWritePolicy {
  // For a writer that may not see secrets: a page whose read holds secrets (its whole body
  // encrypted, or a secret block) is not written, and the refusal carries this text.
  std::optional<std::string> refuse_page_with_secrets;
  PlaintextSecrets plaintext = PlaintextSecrets::Keep;
  // Written only when the file is still the one read (size, modification time in nanoseconds,
  // inode) right before the rename; else nothing is written (`Changed`).
  bool only_if_unchanged = false;
};

struct PageWriteError {
  enum class Kind {
    Page,             // the page store's error (`page`)
    HoldsSecrets,     // the policy's refusal (`text`)
    PlaintextSecret,  // a credential outside the blocks (`findings`)
    UnclosedBlock,    // a block opened at `line` (1-based) with no closing line
    HoldsNul,         // "content holds a NUL character"
    Changed,          // the file changed since it was read
    Refused,          // the caller's edit refused; the caller holds its reason
  };
  Kind kind = Kind::Page;
  PageError page{PageError::Kind::Io, {}};
  bool reading = false;  // the page store's error came from reading the page
  std::string text;
  std::vector<PlaintextFinding> findings;
  std::size_t line = 0;

  static PageWriteError from(PageError e) {
    PageWriteError out;
    out.page = std::move(e);
    return out;
  }
  // The text a user is shown.
  std::string message() const;
  // As the page store's error: its own, or the text as InvalidContent.
  PageError to_page_error() const;
};

template <class T>
using PageWriteResult = std::expected<T, PageWriteError>;

using core::kNulContentMessage;

// What the caller's edit sees and changes, under the locks.
class PageDraft {
 public:
  // The page as read (its body as stored); null for a new page.
  const Page* stored() const { return stored_ ? &*stored_ : nullptr; }
  // The stored body opened: secret blocks opened, a whole encrypted body decrypted. Needs the
  // key; a body that does not decrypt is the crypto error.
  PageResult<std::string> opened_body() const;
  // The body to add text to and set again as plain: as stored, its sealed blocks kept as they
  // are (sealing keeps them), or opened when the whole body is encrypted.
  PageResult<std::string> body_to_extend() const;

  PageMeta meta;  // to change; `updated_at` is stamped at the write
  // A new plain body, sealed or encrypted as `meta.encrypted` says (and the policy's plaintext
  // rule); without it the stored body is kept, its unsealed blocks sealed when the key is held.
  void set_plain_body(std::string plain) { plain_ = std::move(plain); }
  // A body taken as it is stored elsewhere (a page restored or copied whole).
  void set_stored_body(std::string stored) { stored_body_ = std::move(stored); }
  // The page goes to this folder under its file name (a free "-2", "-3"... name there when
  // taken); its old file is removed once the new one is written.
  void move_to(std::string folder) { move_to_ = std::move(folder); }
  // Instead of a write, the file goes to the trash as it is on disk, kept there for that many
  // days; the change handed on is its removal from the index.
  void move_to_trash(std::uint32_t retention_days) { trash_days_ = retention_days; }
  // The history message; the page's title when none.
  std::optional<std::string> message;
  // False keeps `updated_at` as read: a change that is no edit of the page (its folder renamed
  // around it, its blocks sealed in place).
  bool stamp_updated_at = true;

 private:
  friend struct PageWriteRun;
  std::optional<Page> stored_;
  std::optional<std::string> plain_;
  std::optional<std::string> stored_body_;
  std::optional<std::string> move_to_;
  std::optional<std::uint32_t> trash_days_;
  std::span<const std::uint8_t> key_;
};

// Judges and changes the draft; false refuses the write (nothing is written: `Refused`).
using PageEdit = std::function<bool(PageDraft&)>;

// Where the change goes once it is on disk. Each part may be left unset; a writer of many
// pages records one change for all of them itself.
struct PageChangeSink {
  std::function<void(const Page& plain)> index;  // the page with its content opened
  std::function<void(std::string_view page_id)> unindex;
  std::function<void(std::string_view message)> record;
  std::function<void()> notify;
};

struct PageWriteContext {
  std::filesystem::path root;
  // The master key, empty while it is not held: then a kept body is written as read, and a new
  // body that needs sealing or encryption is refused as "vault not open".
  std::span<const std::uint8_t> key;
  const core::Clock* clock = &core::SystemClock::instance();
  const PageChangeSink* sink = nullptr;
  // The caller holds the working-tree lock across a change of many pages (a folder rename):
  // the page locks are not taken then, since every writer holds the tree lock from its read to
  // its write.
  bool tree_locked_by_caller = false;
};

// An existing page, by its vault path.
struct ExistingPage {
  explicit ExistingPage(std::string page_path, std::optional<std::filesystem::path> page_file = {})
      : path(std::move(page_path)), file(std::move(page_file)) {}
  std::string path;
  // The file itself, resolved below the root by the caller, for a source that page paths do
  // not reach (the legacy agent-memory folder ".agent"); `path` then names it in errors.
  std::optional<std::filesystem::path> file;
};
// A new page in `folder` with a new id and a free dated name for `title`.
struct NewPage {
  NewPage(std::string page_title, std::string page_folder, PageNameRecord* run_names = nullptr)
      : title(std::move(page_title)), folder(std::move(page_folder)), names(run_names) {}
  std::string title;
  std::string folder;
  PageNameRecord* names = nullptr;  // a run that keeps its names (see page_name_record.h)
};
// A page put back whole from where it was kept (the trash): the file text as kept, its front
// matter as it stands. It goes to `path` when nothing is there, else to the first free name in
// that path's folder after one made from `title` at the time of the write, chosen under the
// write's tree lock. Its body is taken as a kept body is; a text holding U+0000 is refused.
struct RestoredPage {
  RestoredPage(std::string page_path, std::string page_title, std::string page_text)
      : path(std::move(page_path)), title(std::move(page_title)), text(std::move(page_text)) {}
  std::string path;
  std::string title;
  std::string text;
};
using PageWriteTarget = std::variant<ExistingPage, NewPage, RestoredPage>;

struct PageWritten {
  Page stored;                       // as written: its body sealed
  Page opened;                       // its body opened as a read right after returns it (key held)
  std::string previous_path;         // where a moved page was; else its path
  std::optional<TrashItem> trashed;  // the page went to the trash (stored: as it was)
  std::string message;               // of the change, for the history
};

// Hands a written change to the sink: the index (or its removal from the index), the record,
// the notice. write_page does this itself when its context names a sink; a caller that holds
// a lock of its own across the write (a namespace, a store) may leave the context's sink unset
// and call this once it let go.
void hand_page_change(const PageChangeSink& sink, const PageWritten& written);

// The write described above. For a new page the edit sees no stored page and a meta with the
// new id, title, folder and times.
PageWriteResult<PageWritten> write_page(const PageWriteContext& context,
                                        const PageWriteTarget& target,
                                        const PageWritePolicy& policy, const PageEdit& edit);

}  // namespace sorvel

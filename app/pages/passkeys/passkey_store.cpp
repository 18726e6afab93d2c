/*
 * Finds the passkey pages of a vault, turns their opened secret blocks into StoredPasskey records,
 * and writes single blocks back. Reading goes from find_passkey_pages through open_passkey_body to
 * a field-by-field pick that skips blocks that do not qualify. Writing first picks a target page,
 * then does its label checks and rendering inside the callback given to write_page. An index, when
 * supplied, only narrows which files are read; folder and title are still judged on the file's own
 * contents.
 */
#include "app/pages/passkeys/passkey_store.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/pages/listing.h"
#include "app/pages/page_files.h"
#include "app/pages/page_write.h"
#include "app/pages/passkeys/webauthn.h"
#include "core/util/ascii.h"

namespace sorvel::passkeys {
namespace {

using core::PageError;
using core::PageResult;

PageError block_error(SecretBlockError e) {
  return {PageError::Kind::SecretBlockFailure, std::string(to_string(e))};
}

// The pointer refers into the block and lives no longer than it. With a repeated key the first
// field wins, and null means absent, which callers can tell from a field that is present but
// empty.
const std::string* first_field(const SecretBlock& b, std::string_view key) {
  for (const SecretField& f : b.fields)
    if (f.key == key) return &f.value;
  return nullptr;
}

std::string field_or_empty(const SecretBlock& b, std::string_view key) {
  const std::string* v = first_field(b, key);
  return v ? *v : std::string();
}

// One mutex per relying party (ids compared ignoring ASCII case, as the pages are found), so
// that two writers of one page in this process never interleave their read and write.
std::mutex& writer_mutex(std::string_view rp_id) {
  // The guard covers only the map lookup; the caller locks the returned mutex after the guard is
  // released, so one relying party's slow write does not block another's. Entries are never erased
  // and each mutex sits behind its own unique_ptr, so the returned reference stays valid as the
  // map grows.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard lock(guard);
  auto& m = mutexes[core::ascii_lower(rp_id)];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// Compares exactly, case included, against the label of each block found in the body, whatever its
// type, so a block that is not a passkey can also occupy a label.
bool label_taken(std::string_view body, std::string_view label) {
  for (const SecretBlockHeader& h : scan_secret_block_headers(body))
    if (h.label == label) return true;
  return false;
}

}  // namespace

nlohmann::ordered_json passkey_summary_json(const StoredPasskey& p) {
  nlohmann::ordered_json o;
  o["page_path"] = p.page_path;
  o["label"] = p.label;
  o["rp_id"] = p.rp_id;
  o["rp_name"] = p.rp_name;
  o["credential_id"] = p.credential_id;
  o["user_name"] = p.user_name;
  o["user_display_name"] = p.user_display_name;
  o["created"] = p.created;
  // A default-constructed json value is null, so the key stays in the object even when the passkey
  // was never used.
  o["last_used"] = p.last_used ? nlohmann::ordered_json(*p.last_used) : nlohmann::ordered_json();
  return o;
}

void PasskeyPageIndex::clear() {
  std::lock_guard lock(mutex_);
  files_.clear();
}

// Counts entries whether or not they carry Facts, so the number can exceed that of the passkey
// pages.
std::size_t PasskeyPageIndex::size() const {
  std::lock_guard lock(mutex_);
  return files_.entries().size();
}

std::vector<PasskeyPage> find_passkey_pages(const std::filesystem::path& root,
                                            std::optional<std::string_view> rp_id,
                                            const PasskeyPageSource& source) {
  std::vector<PasskeyPage> out;
  // The one filter for both routes below. An indexed file passes through it again after its fresh
  // read, so a page that was moved or retitled since the refresh is dropped.
  auto take = [&](std::string rel, SplitPage page) {
    if (page.meta.folder != kPasskeyFolder) return;
    if (rp_id && !core::ascii_iequals(page.meta.title, *rp_id)) return;
    out.push_back({std::move(rel), std::move(page.body), page.meta.encrypted});
  };
  if (!source.index) {
    walk_pages(root, root, PageWalkSkip::HiddenAndMedia, take);
  } else {
    PasskeyPageIndex& index = *source.index;
    std::vector<std::pair<std::string, std::filesystem::path>> named;
    {
      // Held for the refresh and for copying out the matches, but not while pages are read. The
      // copies in `named` are needed because another thread may change files_ once the lock is
      // gone.
      std::lock_guard lock(index.mutex_);
      index.files_.refresh(root, source.watch,
                           [](const std::filesystem::path& file, const std::string&)
                               -> std::optional<PasskeyPageIndex::Facts> {
                             auto page = read_page_text(file);
                             if (!page || page->meta.folder != kPasskeyFolder) return std::nullopt;
                             return PasskeyPageIndex::Facts{std::move(page->meta.title), file};
                           });
      for (const auto& [rel, e] : index.files_.entries())
        if (e.value && (!rp_id || core::ascii_iequals(e.value->title, *rp_id)))
          named.emplace_back(rel, e.value->file);
    }
    // Read afresh, as the walk would: the index only says where to look.
    for (auto& [rel, file] : named)
      if (auto page = read_page_text(file)) take(std::move(rel), std::move(*page));
  }
  // Gives both routes the same order, and makes the page that store_passkey takes with
  // pages.front() the one with the smallest path.
  std::stable_sort(out.begin(), out.end(),
                   [](const PasskeyPage& a, const PasskeyPage& b) { return a.path < b.path; });
  return out;
}

// A page sealed as a whole can still contain sealed blocks, so its body is opened first and the
// blocks inside it second. A failure of the first step is returned without trying the second.
PageResult<std::string> open_passkey_body(const PasskeyPage& page, MasterKey key) {
  if (!page.encrypted) return decrypt_secret_blocks(page.body, key);
  auto whole = decrypt_full_body(page.body, key);
  if (!whole) return std::unexpected(std::move(whole.error()));
  return decrypt_secret_blocks(*whole, key);
}

PageResult<std::vector<StoredPasskey>> load_passkeys(const std::filesystem::path& root,
                                                     MasterKey key,
                                                     std::optional<std::string_view> rp_id,
                                                     bool minimal,
                                                     const PasskeyPageSource& source) {
  std::vector<StoredPasskey> out;
  for (const PasskeyPage& page : find_passkey_pages(root, rp_id, source)) {
    // A whole-body page that does not open holds no passkey this key can use.
    auto body = open_passkey_body(page, key);
    // Skipping instead of returning the error keeps one unreadable page from hiding the passkeys
    // on the others.
    if (!body) continue;
    for (const SecretBlock& b : parse_secret_blocks(*body)) {
      const std::string* type = first_field(b, "type");
      const std::string* cred = first_field(b, "credential_id");
      if (!type || *type != "passkey" || !cred) continue;
      StoredPasskey p;
      if (!minimal) {
        const std::string* priv = first_field(b, "private_key");
        const std::string* user = first_field(b, "user_id");
        if (!priv || !user) continue;
        auto handle = decode_base64url(*user);
        auto scalar = decode_base64url(*priv);
        // The key moves into SecretBytes and the plain buffer is zeroed before the handle is
        // checked, so a block dropped for a bad `user_id` gets the same wipe as one that is kept.
        if (scalar) {
          p.private_key = core::SecretBytes(*scalar);
          core::secure_zero(scalar->data(), scalar->size());
        }
        if (!handle || !scalar) continue;
        p.user_handle = std::move(*handle);
      }
      p.page_path = page.path;
      p.label = b.label;
      const std::string* rp = first_field(b, "rp_id");
      // A block without its own `rp_id` takes the one searched for, or an empty string when all
      // relying parties are listed.
      p.rp_id = rp ? *rp : std::string(rp_id.value_or(""));
      p.rp_name = field_or_empty(b, "rp_name");
      p.credential_id = *cred;
      p.user_name = field_or_empty(b, "user_name");
      p.user_display_name = field_or_empty(b, "user_display_name");
      p.created = field_or_empty(b, "created");
      if (const std::string* used = first_field(b, "last_used")) p.last_used = *used;
      out.push_back(std::move(p));
    }
    // The opened text held the keys in the clear.
    core::secure_zero(body->data(), body->size());
  }
  return out;
}

PageResult<PasskeyStored> store_passkey(const std::filesystem::path& root, MasterKey key,
                                        const PasskeyStoreRequest& req, const core::Clock& clock,
                                        const PasskeyPageSource& source) {
  // Held until the function returns, over both the choice of page and the write. Otherwise two
  // first passkeys for one relying party could each find no page and each create one.
  std::lock_guard serial(writer_mutex(req.rp_id));
  std::optional<PasskeyPage> target;
  if (req.page_path) {
    // The page named is read again here, under the writer's lock, and alone: a sign-in has just
    // walked the vault to find it, and a body kept from that walk could miss a passkey written
    // since.
    auto page = read_page_file(root, *req.page_path);
    if (page && page->meta.folder == kPasskeyFolder &&
        core::ascii_iequals(page->meta.title, req.rp_id))
      target = PasskeyPage{std::move(page->path), std::move(page->content), page->meta.encrypted};
  } else {
    auto pages = find_passkey_pages(root, req.rp_id, source);
    if (!pages.empty()) target = std::move(pages.front());
  }
  // A named page that cannot be read, lies in another folder or belongs to another relying party
  // gives the same not-found error. Without a named page, a missing target leads to a new page
  // instead.
  if (!target && req.page_path) return std::unexpected(PageError::not_found(*req.page_path));
  PageWriteContext ctx;
  ctx.root = root;
  ctx.key = key;
  ctx.clock = &clock;
  // The callback can only answer true or false, so its reason travels out through this variable,
  // which is looked at before write_page's own result.
  std::optional<PageError> refused;
  std::string label = req.label;
  auto refuse = [&](PageError e) {
    refused = std::move(e);
    return false;
  };
  auto written = write_page(
      ctx,
      target ? PageWriteTarget{ExistingPage{target->path}}
             : PageWriteTarget{NewPage{std::string(req.rp_id), std::string(kPasskeyFolder)}},
      {}, [&](PageDraft& draft) {
        // Judged on this read, under the page's lock.
        std::string body;
        // Null for a new page: the body then stays empty, so a new block finds its label free and
        // a merge ends in BlockNotFound.
        if (const Page* page = draft.stored()) {
          auto opened = open_passkey_body({page->path, page->content, page->meta.encrypted}, key);
          if (!opened) return refuse(std::move(opened.error()));
          body = std::move(*opened);
        }
        auto wipe_body = [&body] { core::secure_zero(body.data(), body.size()); };
        // With label "alice" and suffix "2", a taken "alice" becomes "alice 2"; if that is taken
        // as well, the write is refused. `label` is captured by reference, so the caller gets back
        // the name actually used.
        if (req.mode == PasskeyWrite::NewBlock && label_taken(body, label)) {
          if (!req.collision_suffix.empty()) {
            label += " ";
            label += req.collision_suffix;
          }
          if (req.collision_suffix.empty() || label_taken(body, label)) {
            wipe_body();
            return refuse(block_error(SecretBlockError::LabelConflict));
          }
        }
        if (req.mode == PasskeyWrite::Merge && !label_taken(body, label)) {
          wipe_body();
          return refuse(block_error(SecretBlockError::BlockNotFound));
        }
        // Rendering reads the opened body, so the wipe has to come after it, and before the error
        // check so that a failed render is covered too.
        auto rendered = render_secret_block(body, label, req.fields, {}, true);
        wipe_body();
        if (!rendered) return refuse(block_error(rendered.error()));
        draft.set_plain_body(std::move(rendered->content));
        // Added only when absent, so repeated writes to one page do not pile up copies of the tag.
        if (std::find(draft.meta.tags.begin(), draft.meta.tags.end(), kPasskeyTag) ==
            draft.meta.tags.end())
          draft.meta.tags.emplace_back(kPasskeyTag);
        return true;
      });
  if (refused) return std::unexpected(std::move(*refused));
  if (!written) return std::unexpected(written.error().to_page_error());
  return PasskeyStored{std::move(written->stored), std::move(label)};
}

}  // namespace sorvel::passkeys

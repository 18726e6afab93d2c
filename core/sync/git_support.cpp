/*
 * Wraps libgit2 so that handles come back owned and errors come back as values. Opening or
 * creating a repository initialises the library, then adds a read-only configuration backend that
 * serves one constant table, and hands the repository out only when both steps succeeded. Lookups
 * put a raw pointer into a Ptr once the call has succeeded; failures become a Failure, except
 * where a missing path is an ordinary answer. libgit2 keeps its last error per thread, so the text
 * has to be copied before another library call replaces it.
 */
#include "core/sync/git_support.h"

#include <git2/sys/config.h>

#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "core/sync/identity.h"

namespace sorvel::core::git {

void ensure_init() {
  // Concurrent first callers wait here until initialisation has finished, so none goes on with a
  // half-ready library.
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

Failure last_failure(int code) {
  Failure f;
  f.code = code;
  // The error object belongs to libgit2, so class and message are copied out. With nothing
  // recorded the class stays GIT_ERROR_NONE, and describe then leaves the class part out.
  const git_error* e = git_error_last();
  if (e != nullptr) {
    f.klass = e->klass;
    f.message = e->message != nullptr ? e->message : "";
  }
  if (f.message.empty()) f.message = "unknown error";
  return f;
}

// The class number is the index into the table, so the order has to follow git_error_t: 2 gives
// "Os", 20 gives "Checkout". A number outside 0 to 35 gives "Unknown".
std::string_view class_name(int klass) {
  // Written out by hand: libgit2 exposes no names for its error classes.
  static constexpr std::array<std::string_view, 36> kNames = {
      "None",      "NoMemory",   "Os",       "Invalid",  "Reference",  "Zlib",
      "Repository", "Config",    "Regex",    "Odb",      "Index",      "Object",
      "Net",       "Tag",        "Tree",     "Indexer",  "Ssl",        "Submodule",
      "Thread",    "Stash",      "Checkout", "FetchHead", "Merge",     "Ssh",
      "Filter",    "Revert",     "Callback", "CherryPick", "Describe", "Rebase",
      "Filesystem", "Patch",     "Worktree", "Sha",      "Http",       "Internal"};
  if (klass < 0 || static_cast<std::size_t>(klass) >= kNames.size()) return "Unknown";
  return kNames[static_cast<std::size_t>(klass)];
}

std::string_view code_name(int code) {
  switch (code) {
    case GIT_OK: return "Ok";
    case GIT_ERROR: return "GenericError";
    case GIT_ENOTFOUND: return "NotFound";
    case GIT_EEXISTS: return "Exists";
    case GIT_EAMBIGUOUS: return "Ambiguous";
    case GIT_EBUFS: return "BufSize";
    case GIT_EUSER: return "User";
    case GIT_EBAREREPO: return "BareRepo";
    case GIT_EUNBORNBRANCH: return "UnbornBranch";
    case GIT_EUNMERGED: return "Unmerged";
    case GIT_ENONFASTFORWARD: return "NotFastForward";
    case GIT_EINVALIDSPEC: return "InvalidSpec";
    case GIT_ECONFLICT: return "Conflict";
    case GIT_ELOCKED: return "Locked";
    case GIT_EMODIFIED: return "Modified";
    case GIT_EAUTH: return "Auth";
    case GIT_ECERTIFICATE: return "Certificate";
    case GIT_EAPPLIED: return "Applied";
    case GIT_EPEEL: return "Peel";
    case GIT_EEOF: return "Eof";
    case GIT_EINVALID: return "Invalid";
    case GIT_EUNCOMMITTED: return "Uncommitted";
    case GIT_EDIRECTORY: return "Directory";
    case GIT_EMERGECONFLICT: return "MergeConflict";
    case GIT_PASSTHROUGH: return "Passthrough";
    case GIT_ITEROVER: return "IterOver";
    case GIT_RETRY: return "Retry";
    case GIT_EMISMATCH: return "Mismatch";
    case GIT_EINDEXDIRTY: return "IndexDirty";
    case GIT_EAPPLYFAIL: return "ApplyFail";
    case GIT_EOWNER: return "Owner";
    default: return "Unknown";
  }
}

// With class 9 and code GIT_ENOTFOUND (-3) the text ends in "; class=Odb (9); code=NotFound (-3)";
// with the generic code GIT_ERROR it stops after the class.
std::string describe(const Failure& f) {
  std::string text = f.message;
  if (f.klass != GIT_ERROR_NONE) text += fmt::format("; class={} ({})", class_name(f.klass), f.klass);
  if (f.code != GIT_ERROR) text += fmt::format("; code={} ({})", code_name(f.code), f.code);
  return text;
}

namespace {

// A read-only configuration level above all files, holding the program's fixed settings.
// libgit2 1.5 has no public in-memory backend, so this is the smallest one it accepts.
struct FixedSetting {
  const char* name;
  const char* value;
};
// Lookup and iteration both walk this table, so a new row is served by both. Names are compared
// byte by byte, and libgit2 asks with section and variable name in lower case, so rows have to be
// written that way.
constexpr FixedSetting kFixedSettings[] = {{"core.symlinks", "false"}};

// Name and value point at string constants, so only the struct itself is deleted.
void free_entry(git_config_entry* entry) { delete entry; }

int fixed_open(git_config_backend*, git_config_level_t, const git_repository*) { return 0; }

int fixed_get(git_config_backend*, const char* key, git_config_entry** out) {
  for (const FixedSetting& s : kFixedSettings) {
    if (std::strcmp(key, s.name) != 0) continue;
    // Zeroed first, so that fields not set below hold no garbage. Whoever receives the entry
    // releases it through its free pointer.
    auto* entry = new git_config_entry{};
    entry->name = s.name;
    entry->value = s.value;
    entry->level = GIT_CONFIG_LEVEL_APP;
    entry->free = free_entry;
    *out = entry;
    return 0;
  }
  // This code makes libgit2 go on to the next configuration level, so other settings still come
  // from the ordinary files.
  return GIT_ENOTFOUND;
}

// The other write and delete callbacks end here too. The message is set along with the code so
// that last_failure has a text to report.
int fixed_refuse_set(git_config_backend*, const char*, const char*) {
  git_error_set_str(GIT_ERROR_CONFIG, "the program's fixed settings cannot be changed");
  return GIT_ERROR;
}
int fixed_refuse_multivar(git_config_backend* b, const char* name, const char*, const char* value) {
  return fixed_refuse_set(b, name, value);
}
int fixed_refuse_del(git_config_backend* b, const char* name) { return fixed_refuse_set(b, name, nullptr); }
int fixed_refuse_del_multivar(git_config_backend* b, const char* name, const char*) {
  return fixed_refuse_set(b, name, nullptr);
}

struct FixedIterator {
  git_config_iterator base;  // first: libgit2 hands this pointer back
  std::size_t next = 0;
  // Storage for the entry handed out last. The next step overwrites it and freeing the iterator
  // ends it, so a caller has to copy what it wants to keep.
  git_config_entry entry{};
};

int fixed_iter_next(git_config_entry** out, git_config_iterator* it) {
  auto* self = reinterpret_cast<FixedIterator*>(it);
  // With one row in the table, the first call yields it and the second ends the iteration.
  if (self->next >= std::size(kFixedSettings)) return GIT_ITEROVER;
  const FixedSetting& s = kFixedSettings[self->next++];
  self->entry = git_config_entry{};
  self->entry.name = s.name;
  self->entry.value = s.value;
  self->entry.level = GIT_CONFIG_LEVEL_APP;
  *out = &self->entry;
  return 0;
}

// The cast back is valid because base is the first member; deleting through it frees the whole
// FixedIterator.
void fixed_iter_free(git_config_iterator* it) { delete reinterpret_cast<FixedIterator*>(it); }

int fixed_iterator(git_config_iterator** out, git_config_backend* backend) {
  auto* it = new FixedIterator{};
  it->base.backend = backend;
  it->base.next = fixed_iter_next;
  it->base.free = fixed_iter_free;
  *out = &it->base;
  return 0;
}

// The table is constant and has no file behind it, so locking has nothing to guard and just
// reports success.
int fixed_lock(git_config_backend*) { return 0; }
int fixed_unlock(git_config_backend*, int) { return 0; }
void fixed_free(git_config_backend* backend) { delete backend; }

// Declared ahead because fixed_snapshot calls the builder and the builder installs fixed_snapshot.
git_config_backend* new_fixed_backend();

// The table cannot change, so a fresh backend already is a faithful snapshot; the receiver owns
// it.
int fixed_snapshot(git_config_backend** out, git_config_backend*) {
  *out = new_fixed_backend();
  return 0;
}

git_config_backend* new_fixed_backend() {
  auto* b = new git_config_backend{};
  // Fills in the defaults and the version that libgit2 checks on adding, so it has to come before
  // the assignments below.
  git_config_init_backend(b, GIT_CONFIG_BACKEND_VERSION);
  b->readonly = 1;  // so that writes go to the repository's own file, never here
  b->open = fixed_open;
  b->get = fixed_get;
  b->set = fixed_refuse_set;
  b->set_multivar = fixed_refuse_multivar;
  b->del = fixed_refuse_del;
  b->del_multivar = fixed_refuse_del_multivar;
  b->iterator = fixed_iterator;
  b->snapshot = fixed_snapshot;
  b->lock = fixed_lock;
  b->unlock = fixed_unlock;
  b->free = fixed_free;
  return b;
}

}  // namespace

int apply_repository_settings(git_repository* repo) {
  git_config* raw = nullptr;
  if (int rc = git_repository_config(&raw, repo); rc < 0) return rc;
  // The repository holds its own reference to this object, so releasing ours leaves the added
  // backend in force.
  Ptr<git_config> config(raw);
  git_config_backend* backend = new_fixed_backend();
  // Added before anything reads the settings: libgit2 caches what it looked up.
  int rc = git_config_add_backend(config.get(), backend, GIT_CONFIG_LEVEL_APP, repo, 0);
  // The configuration takes over the backend only on success; in the GIT_EEXISTS case too it is
  // still ours to free.
  if (rc < 0) backend->free(backend);
  return rc == GIT_EEXISTS ? 0 : rc;  // EEXISTS: this repository object has them already
}

int open_repository(Ptr<git_repository>& out, const std::filesystem::path& root) {
  ensure_init();
  git_repository* raw = nullptr;
  int rc = git_repository_open_ext(&raw, root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  // Owned before the settings are applied, so a failure there closes the repository and leaves out
  // null.
  Ptr<git_repository> repo(rc == 0 ? raw : nullptr);
  if (rc == 0) rc = apply_repository_settings(repo.get());
  out = rc == 0 ? std::move(repo) : nullptr;
  return rc;
}

int init_repository(Ptr<git_repository>& out, const std::filesystem::path& root) {
  ensure_init();
  git_repository* raw = nullptr;
  int rc = git_repository_init(&raw, root.c_str(), 0);
  Ptr<git_repository> repo(rc == 0 ? raw : nullptr);
  // If this step fails, out is null but the repository already created on disk stays.
  if (rc == 0) rc = apply_repository_settings(repo.get());
  out = rc == 0 ? std::move(repo) : nullptr;
  return rc;
}

Result<Ptr<::git_commit>> lookup_commit(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc < 0) return std::unexpected(last_failure(rc));
  return Ptr<git_commit>(raw);
}

Result<Ptr<git_tree>> tree_of(const ::git_commit* commit) {
  git_tree* raw = nullptr;
  if (int rc = git_commit_tree(&raw, commit); rc < 0) return std::unexpected(last_failure(rc));
  return Ptr<git_tree>(raw);
}

std::optional<git_oid> entry_id_at(const git_tree* tree, std::string_view path) {
  // libgit2 wants a zero-terminated string, which a string_view does not promise.
  const std::string p(path);
  git_tree_entry* raw = nullptr;
  if (git_tree_entry_bypath(&raw, tree, p.c_str()) != 0) return std::nullopt;
  Ptr<git_tree_entry> entry(raw);
  // The id points into the entry, so it is copied before the Ptr frees it.
  return *git_tree_entry_id(entry.get());
}

Result<std::optional<std::string>> file_bytes_at(git_repository* repo, const git_tree* tree,
                                                 std::string_view path) {
  const std::string p(path);
  git_tree_entry* raw_entry = nullptr;
  if (git_tree_entry_bypath(&raw_entry, tree, p.c_str()) != 0) return std::optional<std::string>();
  Ptr<git_tree_entry> entry(raw_entry);
  // A folder or a submodule gives none as well. A link entry is a blob, so its link text is
  // returned.
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::optional<std::string>();
  git_blob* raw_blob = nullptr;
  if (int rc = git_blob_lookup(&raw_blob, repo, git_tree_entry_id(entry.get())); rc < 0)
    return std::unexpected(last_failure(rc));
  Ptr<git_blob> blob(raw_blob);
  // The view ends with the blob on return, hence the copy into a string.
  return std::optional<std::string>(std::string(blob_bytes(blob.get())));
}

std::string oid_hex(const git_oid& oid) {
  // The extra byte takes the terminator git_oid_tostr writes; the returned string leaves it out.
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return std::string(buf, GIT_OID_HEXSZ);
}

int fixed_signature(Ptr<git_signature>& out) {
  git_signature* sig = nullptr;
  const std::string name(kCommitName), email(kCommitEmail);
  int rc = git_signature_now(&sig, name.c_str(), email.c_str());
  // A failure empties out, so no signature from an earlier call lingers there.
  out.reset(rc == 0 ? sig : nullptr);
  return rc;
}

// Valid only while the blob lives. The length comes from the blob, so zero bytes in the content
// are kept.
std::string_view blob_bytes(const git_blob* blob) {
  return {static_cast<const char*>(git_blob_rawcontent(blob)),
          static_cast<std::size_t>(git_blob_rawsize(blob))};
}

}  // namespace sorvel::core::git

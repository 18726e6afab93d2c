#include "core/sync/git_support.h"

#include <array>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "core/sync/identity.h"

namespace sorvel::core::git {

void ensure_init() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

Failure last_failure(int code) {
  Failure f;
  f.code = code;
  const git_error* e = git_error_last();
  if (e != nullptr) {
    f.klass = e->klass;
    f.message = e->message != nullptr ? e->message : "";
  }
  if (f.message.empty()) f.message = "unknown error";
  return f;
}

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

std::string describe(const Failure& f) {
  std::string text = f.message;
  if (f.klass != GIT_ERROR_NONE) text += fmt::format("; class={} ({})", class_name(f.klass), f.klass);
  if (f.code != GIT_ERROR) text += fmt::format("; code={} ({})", code_name(f.code), f.code);
  return text;
}

int open_repository(Ptr<git_repository>& out, const std::filesystem::path& root) {
  ensure_init();
  git_repository* repo = nullptr;
  int rc = git_repository_open_ext(&repo, root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  out.reset(rc == 0 ? repo : nullptr);
  return rc;
}

std::string oid_hex(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return std::string(buf, GIT_OID_HEXSZ);
}

int fixed_signature(Ptr<git_signature>& out) {
  git_signature* sig = nullptr;
  const std::string name(kCommitName), email(kCommitEmail);
  int rc = git_signature_now(&sig, name.c_str(), email.c_str());
  out.reset(rc == 0 ? sig : nullptr);
  return rc;
}

std::string_view blob_bytes(const git_blob* blob) {
  return {static_cast<const char*>(git_blob_rawcontent(blob)),
          static_cast<std::size_t>(git_blob_rawsize(blob))};
}

}  // namespace sorvel::core::git

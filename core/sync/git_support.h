#pragma once
// Thin ownership and error helpers around libgit2. This header pulls in <git2.h>: include it
// only from .cpp files of the git and sync code, never from a public header.

#include <git2.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::core::git {

// Initialises libgit2 once per process (safe to call from any thread, any number of times).
void ensure_init();

// The failure libgit2 reported for the calling thread, captured right after a call failed.
struct Failure {
  int code = GIT_ERROR;          // the negative return code
  int klass = GIT_ERROR_NONE;    // git_error_t
  std::string message;           // the library's message, or "unknown error"
};
Failure last_failure(int code);

// "msg; class=Name (n); code=Name (n)": the class part only when there is one, the code part
// only when the code is a specific one (not the generic failure).
std::string describe(const Failure& failure);
std::string_view class_name(int klass);
std::string_view code_name(int code);

struct Deleter {
  void operator()(git_repository* p) const { git_repository_free(p); }
  void operator()(git_index* p) const { git_index_free(p); }
  void operator()(git_tree* p) const { git_tree_free(p); }
  void operator()(git_tree_entry* p) const { git_tree_entry_free(p); }
  void operator()(::git_commit* p) const { git_commit_free(p); }
  void operator()(git_reference* p) const { git_reference_free(p); }
  void operator()(git_signature* p) const { git_signature_free(p); }
  void operator()(git_diff* p) const { git_diff_free(p); }
  void operator()(git_revwalk* p) const { git_revwalk_free(p); }
  void operator()(git_packbuilder* p) const { git_packbuilder_free(p); }
  void operator()(git_odb* p) const { git_odb_free(p); }
  void operator()(git_odb_writepack* p) const { p->free(p); }
  void operator()(git_blob* p) const { git_blob_free(p); }
  void operator()(git_annotated_commit* p) const { git_annotated_commit_free(p); }
  void operator()(git_status_list* p) const { git_status_list_free(p); }
  void operator()(git_index_conflict_iterator* p) const { git_index_conflict_iterator_free(p); }
  void operator()(git_reference_iterator* p) const { git_reference_iterator_free(p); }
  void operator()(git_treebuilder* p) const { git_treebuilder_free(p); }
  void operator()(git_object* p) const { git_object_free(p); }
  void operator()(git_reflog* p) const { git_reflog_free(p); }
  void operator()(git_config* p) const { git_config_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Deleter>;

// Every repository this program opens or creates gets the same in-memory settings on top of
// its own configuration: links are checked out as plain files holding the link text
// (core.symlinks=false), so a tree from another device can never plant a link in the vault.
// Trees keep their link entries as they are.
int apply_repository_settings(git_repository* repo);

// Opens exactly the repository of `root` (its .git folder), never one of a parent folder.
int open_repository(Ptr<git_repository>& out, const std::filesystem::path& root);
// Creates a non-bare repository in `root` with the library's default options.
int init_repository(Ptr<git_repository>& out, const std::filesystem::path& root);

// Lookups shared by the history, scrub, merge and checkout code; a failure is captured right
// after the call that failed.
template <class T>
using Result = std::expected<T, Failure>;
Result<Ptr<::git_commit>> lookup_commit(git_repository* repo, const git_oid& id);
Result<Ptr<git_tree>> tree_of(const ::git_commit* commit);
// The id of whatever `path` names in `tree`; none when it names nothing (any lookup failure).
std::optional<git_oid> entry_id_at(const git_tree* tree, std::string_view path);
// The bytes of the file at `path` in `tree`: none when the path names no file; a failure when
// its blob cannot be read.
Result<std::optional<std::string>> file_bytes_at(git_repository* repo, const git_tree* tree,
                                                 std::string_view path);

std::string oid_hex(const git_oid& oid);

// The fixed identity (core/sync/identity.h) at the current local time with its offset.
int fixed_signature(Ptr<git_signature>& out);

// A byte view of a blob's content.
std::string_view blob_bytes(const git_blob* blob);

}  // namespace sorvel::core::git

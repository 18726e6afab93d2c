/*
 * Reads a vault's git history through libgit2 and turns commits and page texts into plain values
 * or JSON; committing itself is handed on to commit_locked. The reading calls open the repository
 * afresh, so they share no state between calls. The two logs walk back from HEAD, while the
 * lookups by id parse the id, load the commit and read a path from its tree. Failures come back as
 * GitError values, and a path absent from a tree is an empty optional, not an error.
 */
#include "app/git/history.h"

#include <nlohmann/json.hpp>

#include "app/git/commit_lookup.h"
#include "core/sync/git_support.h"
#include "core/sync/utf8_fault.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

namespace git = core::git;
constexpr std::uint64_t kDefaultLimit = 50;

GitResult<git::Ptr<git_repository>> open(const std::filesystem::path& root) {
  git::Ptr<git_repository> repo;
  if (int rc = git::open_repository(repo, root); rc < 0) return std::unexpected(last_git_error(rc));
  return repo;
}

std::string timestamp_of(const ::git_commit* c) {
  core::UtcTime t{static_cast<std::int64_t>(git_commit_time(c)), 0};
  // Beyond year 9999 the calendar text has no form; the current time stands in.
  if (t.secs < -62135596800LL || t.secs > 253402300799LL) t = core::utc_now();
  return core::format_utc(t, "%Y-%m-%dT%H:%M:%SZ");
}

// A message that is not UTF-8 becomes empty instead of failing the call, so one odd commit cannot
// block a whole log; it also keeps such bytes from dump(), which throws on them.
std::string message_of(const ::git_commit* c) {
  const char* m = git_commit_message(c);
  if (m == nullptr || !core::is_valid_utf8(m)) return {};
  return m;
}

CommitEntry entry_of(const ::git_commit* c) {
  return {git::oid_hex(*git_commit_id(c)), message_of(c), timestamp_of(c)};
}

GitResult<git::Ptr<git_revwalk>> head_walk(git_repository* repo) {
  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, repo); rc < 0) return std::unexpected(last_git_error(rc));
  // Owned before the next calls, so their early returns free the walker.
  git::Ptr<git_revwalk> walk(raw);
  // Fails when HEAD points at a branch without commits, so the logs then return an error, not an
  // empty list.
  if (int rc = git_revwalk_push_head(walk.get()); rc < 0) return std::unexpected(last_git_error(rc));
  if (int rc = git_revwalk_sorting(walk.get(), GIT_SORT_TIME); rc < 0)
    return std::unexpected(last_git_error(rc));
  return walk;
}

GitResult<git::Ptr<git_tree>> tree_of(const ::git_commit* c) {
  auto tree = git::tree_of(c);
  if (!tree) return std::unexpected(git_error_of(tree.error()));
  return std::move(*tree);
}

// The text need not end in a NUL, hence the call that takes a length. libgit2 pads a shorter id
// with zeros: "abcd" becomes abcd000..., not a prefix to search for.
GitResult<git_oid> parse_oid(std::string_view text) {
  git_oid id;
  if (int rc = git_oid_fromstrn(&id, text.data(), text.size()); rc < 0)
    return std::unexpected(GitError::other("invalid OID '" + std::string(text) +
                                           "': " + git::describe(git::last_failure(rc))));
  return id;
}

// The page text in `tree`: none when absent; Other(prefix + fault) when not UTF-8.
GitResult<std::optional<std::string>> text_in_tree(git_repository* repo, const git_tree* tree,
                                                   const std::string& path,
                                                   const std::string& fault_prefix) {
  // Two layers: the outer one is a failed read, the inner one tells whether the path exists.
  auto bytes = git::file_bytes_at(repo, tree, path);
  if (!bytes) return std::unexpected(git_error_of(bytes.error()));
  if (*bytes) {
    if (auto fault = core::utf8_fault(**bytes)) return std::unexpected(GitError::other(fault_prefix + *fault));
  }
  return std::move(*bytes);
}

}  // namespace

std::string to_json(const std::vector<CommitEntry>& entries) {
  // Starts as an array so that no entries print as "[]"; a default value would print "null".
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const CommitEntry& e : entries)
    out.push_back({{"oid", e.oid}, {"message", e.message}, {"timestamp", e.timestamp}});
  return out.dump();
}

std::string to_json(const CommitDiff& d) {
  // Keeps an absent file (null) apart from an empty one ("").
  auto opt = [](const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = {{"oid", d.oid},
                                {"message", d.message},
                                {"timestamp", d.timestamp},
                                {"parent_content", opt(d.parent_content)},
                                {"current_content", opt(d.current_content)}};
  return out.dump();
}

GitResult<std::optional<std::string>> git_commit(const VaultRoot& vault_root, GitState& git_state) {
  if (!vault_root) return std::unexpected(GitError::vault_not_open());
  return commit_locked(git_state);
}

GitResult<std::vector<CommitEntry>> git_log(const VaultRoot& vault_root,
                                            std::optional<std::uint64_t> max_count) {
  if (!vault_root) return std::unexpected(GitError::vault_not_open());
  const std::uint64_t limit = max_count.value_or(kDefaultLimit);
  // Declared before the walker and commits, so it is destroyed after them; they must not outlive
  // their repository.
  auto repo = open(*vault_root);
  if (!repo) return std::unexpected(repo.error());
  auto walk = head_walk(repo->get());
  if (!walk) return std::unexpected(walk.error());
  std::vector<CommitEntry> out;
  git_oid id;
  while (out.size() < limit) {
    int rc = git_revwalk_next(&id, walk->get());
    // GIT_ITEROVER is itself negative, so it must be tested before the general error check.
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return std::unexpected(last_git_error(rc));
    auto c = lookup_git_commit(repo->get(), id);
    if (!c) return std::unexpected(c.error());
    out.push_back(entry_of(c->get()));
  }
  return out;
}

GitResult<std::vector<CommitEntry>> git_file_log(const VaultRoot& vault_root, std::string_view path_view,
                                                 std::optional<std::uint64_t> max_count) {
  if (!vault_root) return std::unexpected(GitError::vault_not_open());
  const std::uint64_t limit = max_count.value_or(kDefaultLimit);
  const std::string path(path_view);
  auto repo = open(*vault_root);
  if (!repo) return std::unexpected(repo.error());
  auto walk = head_walk(repo->get());
  if (!walk) return std::unexpected(walk.error());
  std::vector<CommitEntry> out;
  git_oid id;
  // The limit counts matches, not commits visited: with a limit of 50 and a path changed three
  // times, the whole history is walked.
  for (;;) {
    int rc = git_revwalk_next(&id, walk->get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return std::unexpected(last_git_error(rc));
    auto c = lookup_git_commit(repo->get(), id);
    if (!c) return std::unexpected(c.error());
    auto tree = tree_of(c->get());
    if (!tree) return std::unexpected(tree.error());
    // Comparing entry ids avoids loading the texts, so a version that is not UTF-8 can still be
    // listed.
    auto here = git::entry_id_at(tree->get(), path);
    bool include;
    if (git_commit_parentcount(c->get()) == 0) {
      // A root commit has nothing to compare with, so it counts when it holds the path.
      include = here.has_value();
    } else {
      ::git_commit* raw_parent = nullptr;
      if (int prc = git_commit_parent(&raw_parent, c->get(), 0); prc < 0)
        return std::unexpected(last_git_error(prc));
      git::Ptr<::git_commit> parent(raw_parent);
      auto parent_tree = tree_of(parent.get());
      if (!parent_tree) return std::unexpected(parent_tree.error());
      auto there = git::entry_id_at(parent_tree->get(), path);
      // Added, deleted or changed against the first parent: none to A, A to none and A to B are
      // listed; A to A and none to none are not. Renames are not followed, so the old path's log
      // shows a deletion.
      include = here.has_value() != there.has_value() ||
                (here && there && !git_oid_equal(&*here, &*there));
    }
    if (!include) continue;
    out.push_back(entry_of(c->get()));
    if (out.size() >= limit) break;
  }
  return out;
}

// Takes a plain path, so it makes no check that a vault is open; git_file_at_commit adds that.
GitResult<std::optional<std::string>> file_at_commit(const std::filesystem::path& root,
                                                     std::string_view oid, std::string_view path) {
  auto repo = open(root);
  if (!repo) return std::unexpected(repo.error());
  auto id = parse_oid(oid);
  if (!id) return std::unexpected(id.error());
  auto c = lookup_git_commit(repo->get(), *id);
  if (!c) return std::unexpected(c.error());
  auto tree = tree_of(c->get());
  if (!tree) return std::unexpected(tree.error());
  return text_in_tree(repo->get(), tree->get(), std::string(path),
                      "UTF-8 decode failed for '" + std::string(path) + "': ");
}

GitResult<std::optional<std::string>> git_file_at_commit(const VaultRoot& vault_root,
                                                         std::string_view oid,
                                                         std::string_view path) {
  if (!vault_root) return std::unexpected(GitError::vault_not_open());
  return file_at_commit(*vault_root, oid, path);
}

GitResult<CommitDiff> git_commit_diff(const VaultRoot& vault_root, std::string_view oid,
                                      std::string_view path_view) {
  if (!vault_root) return std::unexpected(GitError::vault_not_open());
  const std::string path(path_view);
  auto repo = open(*vault_root);
  if (!repo) return std::unexpected(repo.error());
  auto id = parse_oid(oid);
  if (!id) return std::unexpected(id.error());
  auto c = lookup_git_commit(repo->get(), *id);
  if (!c) return std::unexpected(c.error());
  // The id is returned as the caller spelled it, unlike in the logs, where it is formatted from
  // the commit.
  CommitDiff d{std::string(oid), message_of(c->get()), timestamp_of(c->get()), {}, {}};
  auto tree = tree_of(c->get());
  if (!tree) return std::unexpected(tree.error());
  auto current = text_in_tree(repo->get(), tree->get(), path, "UTF-8 decode: ");
  if (!current) return std::unexpected(current.error());
  d.current_content = std::move(*current);
  // Hands back two whole texts, not a computed diff, and for a merge looks at the first parent
  // alone. parent_content stays empty both for a root commit and for a page the commit added; a
  // deleted page has only parent_content.
  if (git_commit_parentcount(c->get()) > 0) {
    ::git_commit* raw_parent = nullptr;
    if (int rc = git_commit_parent(&raw_parent, c->get(), 0); rc < 0)
      return std::unexpected(last_git_error(rc));
    git::Ptr<::git_commit> parent(raw_parent);
    auto parent_tree = tree_of(parent.get());
    if (!parent_tree) return std::unexpected(parent_tree.error());
    auto before = text_in_tree(repo->get(), parent_tree->get(), path, "UTF-8 decode: ");
    if (!before) return std::unexpected(before.error());
    d.parent_content = std::move(*before);
  }
  return d;
}

}  // namespace sorvel

/*
 * Replaces given plaintext values in one page across the newest commits of a branch and removes
 * the loose objects this leaves behind. A walk from the tip picks the commits to re-create, new
 * objects are written without moving any reference, and the new chain is read back and compared
 * before the branch is pointed at it. Only then do the reflogs go, is the set of still reachable
 * objects built, and are replaced objects outside that set deleted. The order carries the design:
 * an error before the branch moves leaves the old history in place, while one after it does not
 * undo the move. Refusals travel as ordinary outcomes with a reason, and failures travel as
 * GitError.
 */
#include "app/git/scrub.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app/git/commit_lookup.h"
#include "core/sync/git_support.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

namespace git = core::git;

// Counted in characters, not bytes, so accented text gets no credit for its longer encoding.
constexpr std::size_t kMinValueChars = 8;
// 24 hours. The comparison is strict, so a version exactly this old is still rewritten.
constexpr std::int64_t kRecentSecs = 86'400;
// Bounds all commits to be re-created, the clean ones above the run included: 30 pass and the 31st
// is refused.
constexpr std::size_t kLimit = 30;
constexpr std::string_view kReplacement = "[moved into a secret]";

// An object id is already a hash, so its leading bytes serve as the bucket value without further
// mixing. memcpy avoids reading the byte array through a pointer of another type.
struct OidHash {
  std::size_t operator()(const git_oid& id) const {
    std::size_t h;
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};
// Compares the whole id, which keeps ids apart when they share the leading bytes OidHash uses.
struct OidEq {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b); }
};
using OidSet = std::unordered_set<git_oid, OidHash, OidEq>;

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 is one per code point. For
// "é" (C3 A9), C3 masks to C0 and counts, A9 masks to 80 and does not, giving 1.
std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A refusal is a successful result with a reason, so callers must look at the kind and not just at
// whether an error came back.
ScrubOutcome left(std::string reason) {
  ScrubOutcome o;
  o.kind = ScrubOutcome::Kind::LeftInHistory;
  o.reason = std::move(reason);
  return o;
}

// The page's text at a commit; none when it is absent, unreadable or not UTF-8.
std::optional<std::string> read_page_at_commit(git_repository* repo, const ::git_commit* c,
                                               const std::string& path) {
  auto tree = git::tree_of(c);
  if (!tree) return std::nullopt;
  auto bytes = git::file_bytes_at(repo, tree->get(), path);
  // Two layers are unwrapped here: the read itself and the optional content inside it. Callers
  // cannot tell the two apart, since both become an empty result.
  if (!bytes || !*bytes || !core::is_valid_utf8(**bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Missing text counts as holding nothing, so a commit from before the page existed ends a run just
// as a clean version does.
bool holds_any(const std::optional<std::string>& text, const std::vector<std::string>& values) {
  if (!text) return false;
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& v) { return text->find(v) != std::string::npos; });
}

// Values are replaced one after another in list order, each over the result of the one before. No
// value may be empty, because an empty string is found at every position and the loop would not
// end; the caller's minimum length rules that out.
std::string replace_values(std::string text, const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    std::size_t at = 0;
    while ((at = text.find(v, at)) != std::string::npos) {
      text.replace(at, v.size(), kReplacement);
      // Continues behind the inserted text. Without this step a value such as "moved into", which
      // occurs in the replacement itself, would be found again forever.
      at += kReplacement.size();
    }
  }
  return text;
}

// Trees are immutable, so changing one file means writing a new tree for each folder on its path,
// deepest first. For {"work", "p.md"} the call on the root recurses into work, which is rebuilt
// around the new blob, and the root is then rebuilt around the new work tree. The return value is
// the new root's id, and replaced_trees receives the old ids of work and then of the root.
GitResult<git_oid> rewrite_tree_path(git_repository* repo, const git_tree* tree,
                                     std::span<const std::string> components, const git_oid& blob,
                                     std::vector<git_oid>& replaced_trees) {
  if (components.empty()) return std::unexpected(GitError::other("empty path"));
  // The entry is borrowed from the tree, so the caller's tree must stay alive until this call
  // returns.
  const git_tree_entry* entry = git_tree_entry_byname(tree, components[0].c_str());
  if (entry == nullptr) return std::unexpected(GitError::other(components[0] + " is not in the tree"));
  git_treebuilder* raw_builder = nullptr;
  // Starting from the existing tree carries over the sibling entries, so only the named one
  // changes.
  if (int rc = git_treebuilder_new(&raw_builder, repo, tree); rc < 0)
    return std::unexpected(last_git_error(rc));
  git::Ptr<git_treebuilder> builder(raw_builder);
  git_oid new_id = blob;
  // With components left, this entry has to be a folder and its new id comes from the recursion.
  // On the last component the blob itself is the new id.
  if (components.size() > 1) {
    git_tree* raw_sub = nullptr;
    if (int rc = git_tree_lookup(&raw_sub, repo, git_tree_entry_id(entry)); rc < 0)
      return std::unexpected(last_git_error(rc));
    git::Ptr<git_tree> sub(raw_sub);
    auto child = rewrite_tree_path(repo, sub.get(), components.subspan(1), blob, replaced_trees);
    if (!child) return std::unexpected(child.error());
    new_id = *child;
  }
  // Inserting under an existing name replaces that entry. Passing the old file mode keeps a folder
  // a folder and an executable file executable.
  if (int rc = git_treebuilder_insert(nullptr, builder.get(), components[0].c_str(), &new_id,
                                      git_tree_entry_filemode(entry));
      rc < 0)
    return std::unexpected(last_git_error(rc));
  replaced_trees.push_back(*git_tree_id(tree));
  git_oid out;
  if (int rc = git_treebuilder_write(&out, builder.get()); rc < 0)
    return std::unexpected(last_git_error(rc));
  return out;
}

// Payload for the tree walk callback, passed through its void pointer. It owns nothing and must
// outlive the walk.
struct Reach {
  git_repository* repo;
  OidSet* seen;
};

// Callback for a pre-order walk, where 1 skips the entry's children, 0 goes on and a negative
// value would abort. Pre-order is needed, since skipping works only when a folder is visited
// before its contents.
int add_tree_entry(const char* /*root*/, const git_tree_entry* entry, void* payload) {
  auto* r = static_cast<Reach*>(payload);
  const bool fresh = r->seen->insert(*git_tree_entry_id(entry)).second;
  // A subtree already seen has had all its entries added: skip it.
  return !fresh && git_tree_entry_type(entry) == GIT_OBJECT_TREE ? 1 : 0;
}

// Every commit, tree and blob reachable from the given commits.
GitResult<OidSet> reachable_objects(git_repository* repo, const std::vector<git_oid>& roots) {
  OidSet seen;
  git_revwalk* raw_walk = nullptr;
  if (int rc = git_revwalk_new(&raw_walk, repo); rc < 0) return std::unexpected(last_git_error(rc));
  git::Ptr<git_revwalk> walk(raw_walk);
  for (const git_oid& id : roots) {
    if (int rc = git_revwalk_push(walk.get(), &id); rc < 0) return std::unexpected(last_git_error(rc));
  }
  git_oid id;
  int rc;
  while ((rc = git_revwalk_next(&id, walk.get())) == 0) {
    seen.insert(id);
    auto c = lookup_git_commit(repo, id);
    if (!c) return std::unexpected(c.error());
    const git_oid* tree_id = git_commit_tree_id(c->get());
    // Commits often share a root tree. One that is already in the set was walked before, so its
    // contents need no second pass.
    if (!seen.insert(*tree_id).second) continue;
    git_tree* raw_tree = nullptr;
    if (int trc = git_tree_lookup(&raw_tree, repo, tree_id); trc < 0)
      return std::unexpected(last_git_error(trc));
    git::Ptr<git_tree> tree(raw_tree);
    Reach reach{repo, &seen};
    if (int wrc = git_tree_walk(tree.get(), GIT_TREEWALK_PRE, add_tree_entry, &reach); wrc < 0)
      return std::unexpected(last_git_error(wrc));
  }
  // Anything but a regular end is an error, because a partial set would make objects still in use
  // look unreachable and the caller would delete them.
  if (rc != GIT_ITEROVER) return std::unexpected(last_git_error(rc));
  // The index file is left as it is, so the blobs it stages must stay readable too.
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) == 0) {
    git::Ptr<git_index> index(raw_index);
    for (std::size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
      if (const git_index_entry* e = git_index_get_byindex(index.get(), i)) seen.insert(e->id);
    }
  }
  return seen;
}

// Reflog entries of HEAD and the branch (read before the reflogs are deleted) may name
// commits of other lines of work; the commits the rewrite replaced do not count.
std::vector<git_oid> reflog_roots(git_repository* repo, const std::string& branch,
                                  const OidSet& replaced_commits) {
  std::vector<git_oid> roots;
  auto add = [&](const git_oid& id) {
    // The first entry of a log has a zero old id, which names no object. Replaced commits are left
    // out because as roots they would keep the old text alive: for an entry going from P to a
    // replaced T, only P is added.
    if (!git_oid_is_zero(&id) && !replaced_commits.contains(id)) roots.push_back(id);
  };
  // Both logs are read because HEAD's also records switches to other branches, which the branch's
  // own log does not.
  for (const char* name : {"HEAD", branch.c_str()}) {
    git_reflog* raw = nullptr;
    if (git_reflog_read(&raw, repo, name) != 0) continue;
    git::Ptr<git_reflog> log(raw);
    for (std::size_t i = 0, n = git_reflog_entrycount(log.get()); i < n; ++i) {
      const git_reflog_entry* e = git_reflog_entry_byindex(log.get(), i);
      add(*git_reflog_entry_id_old(e));
      add(*git_reflog_entry_id_new(e));
    }
  }
  return roots;
}

// After the branch has moved: every reference's commit, plus the reflog roots.
std::vector<git_oid> reachability_roots(git_repository* repo, std::vector<git_oid> roots) {
  git_reference_iterator* raw_it = nullptr;
  if (git_reference_iterator_new(&raw_it, repo) == 0) {
    git::Ptr<git_reference_iterator> it(raw_it);
    git_reference* raw_ref = nullptr;
    while (git_reference_next(&raw_ref, it.get()) == 0) {
      git::Ptr<git_reference> ref(raw_ref);
      git_object* peeled = nullptr;
      // Peeling follows an annotated tag to its commit. References that lead to no commit add no
      // root.
      if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) == 0) {
        roots.push_back(*git_object_id(peeled));
        git_object_free(peeled);
      }
    }
  }
  // Ids that no longer name a commit (a pruned reflog entry) cannot keep anything alive.
  std::erase_if(roots, [&](const git_oid& id) {
    ::git_commit* c = nullptr;
    // Roots must name existing commits, since pushing a missing one onto the revision walk fails
    // and would end the whole reachability pass.
    if (git_commit_lookup(&c, repo, &id) != 0) return true;
    git_commit_free(c);
    return false;
  });
  return roots;
}

// Loose objects lie in a folder named by the first two hex digits, so id 3f9c... is
// objects/3f/9c.... The result is true only if a file was really removed; an object that exists
// only in a pack has no such file and gives false.
bool delete_loose_object(git_repository* repo, const git_oid& id) {
  const std::string hex = git::oid_hex(id);
  std::filesystem::path file = std::filesystem::path(git_repository_path(repo)) / "objects" /
                               hex.substr(0, 2) / hex.substr(2);
  std::error_code ec;
  return std::filesystem::remove(file, ec) && !ec;
}

}  // namespace

// The ordered JSON type keeps keys in the order they are assigned, so the output text is stable
// and can be compared as a string.
std::string to_json(const ScrubOutcome& o) {
  nlohmann::ordered_json j;
  switch (o.kind) {
    case ScrubOutcome::Kind::Clean: j["kind"] = "clean"; break;
    case ScrubOutcome::Kind::Rewrote:
      j["kind"] = "rewrote";
      j["commits"] = o.commits;
      j["remaining_objects"] = o.remaining_objects;
      // Written only when nonzero, so readers must take a missing key as 0.
      if (o.short_values_left > 0) j["short_values_left"] = o.short_values_left;
      break;
    case ScrubOutcome::Kind::LeftInHistory:
      j["kind"] = "left_in_history";
      j["reason"] = o.reason;
      break;
  }
  return j.dump();
}

GitResult<ScrubOutcome> git_scrub_page_history(const VaultRoot& vault_root, GitState& git_state,
                                               std::string_view path_view,
                                               const std::vector<std::string>& all_values) {
  if (!vault_root) return std::unexpected(GitError::vault_not_open());
  if (auto pending = commit_locked(git_state); !pending) return std::unexpected(pending.error());
  // Held until the function returns, because the walk, the rewrite, the branch move and the
  // deletions all build on the tip read below.
  auto guard = git_state.shared().commit_lock.lock();

  std::vector<std::string> values;
  std::uint64_t short_values = 0;
  for (const std::string& v : all_values) {
    if (char_count(v) >= kMinValueChars) values.push_back(v);
    else ++short_values;
  }
  // Short values are never looked for, so "clean" would be a promise we cannot keep.
  const ScrubOutcome nothing_found =
      short_values > 0 ? left(std::string(kShortValueReason)) : ScrubOutcome{};
  // With no values at all the answer is clean; with only short ones, such as {"1234"}, it is a
  // refusal. The same prepared answer serves when the walk finds nothing.
  if (values.empty()) return nothing_found;

  const std::string path(path_view);
  git::Ptr<git_repository> repo;
  if (int rc = git::open_repository(repo, *vault_root); rc < 0)
    return std::unexpected(last_git_error(rc));
  git_reference* raw_head = nullptr;
  if (int rc = git_repository_head(&raw_head, repo.get()); rc < 0)
    return std::unexpected(last_git_error(rc));
  git::Ptr<git_reference> head(raw_head);
  const char* head_name = git_reference_name(head.get());
  // On a detached HEAD the reference is named "HEAD" itself and fails the prefix test. There would
  // be no branch to move.
  if (head_name == nullptr || !core::is_valid_utf8(head_name) ||
      !std::string_view(head_name).starts_with("refs/heads/"))
    return left("the vault's history is not on a branch");
  const std::string branch = head_name;
  git_object* peeled = nullptr;
  if (int rc = git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT); rc < 0)
    return std::unexpected(last_git_error(rc));
  git::Ptr<::git_commit> old_tip(reinterpret_cast<::git_commit*>(peeled));
  // Read once, so all versions are judged against the same moment.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

  const std::string too_many = "the value is in more than " + std::to_string(kLimit) + " recent versions";
  // Both lists are filled newest first. If the history from the tip is C (clean), B and A (holding
  // the value), R (clean), then newer is {C}, run is {B, A}, and R ends the run.
  std::vector<git_oid> newer, run;
  // Once set it stays set. From then on commits are no longer collected, only searched for another
  // occurrence.
  bool past_run = false;
  git_oid v = *git_commit_id(old_tip.get());
  for (;;) {
    auto c = lookup_git_commit(repo.get(), v);
    if (!c) break;
    // Re-created commits get at most one parent, so a merge cannot be rebuilt. Merges further down
    // are left alone and followed by first parent only. The flag is set after this test, so a
    // merge directly below the run is refused too.
    if (!past_run && git_commit_parentcount(c->get()) >= 2) return left("a merged version is in the way");
    if (holds_any(read_page_at_commit(repo.get(), c->get(), path), values)) {
      // Rewriting the run alone would leave this older copy in the branch, so nothing is rewritten
      // at all.
      if (past_run) return left("the value is also in an older version, beyond the recent run");
      if (now - static_cast<std::int64_t>(git_commit_time(c->get())) > kRecentSecs)
        return left("the value is in a version older than a day");
      run.push_back(v);
      if (newer.size() + run.size() > kLimit) return left(too_many);
    } else if (past_run || !run.empty()) {
      past_run = true;
    } else {
      newer.push_back(v);
      // The limit applies before any value has been found as well, so a long clean stretch at the
      // top ends in a refusal and not in "clean".
      if (newer.size() + run.size() > kLimit) return left(too_many);
    }
    if (git_commit_parentcount(c->get()) == 0) break;
    v = *git_commit_parent_id(c->get(), 0);
  }
  if (run.empty()) return nothing_found;

  std::vector<std::string> components;
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    // At the last component slash is npos and the huge length is cut to the end of the string.
    // "work/p.md" gives "work" and "p.md".
    components.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The untouched commit the new chain is attached to. It stays empty when the run reaches down to
  // the root commit, and the new chain then begins with a parentless commit.
  std::optional<git_oid> base;
  {
    auto oldest = lookup_git_commit(repo.get(), run.back());
    if (!oldest) return std::unexpected(oldest.error());
    if (git_commit_parentcount(oldest->get()) > 0) base = *git_commit_parent_id(oldest->get(), 0);
  }
  // Oldest first, because each new commit needs the id of its new parent. With newer {C} and run
  // {B, A} the order is A, B, C.
  std::vector<git_oid> order(run.rbegin(), run.rend());
  order.insert(order.end(), newer.rbegin(), newer.rend());
  const OidSet in_run(run.begin(), run.end());
  std::vector<git_oid> replaced_commits, replaced_trees, replaced_blobs;
  std::optional<git_oid> previous = base;
  std::uint64_t recreated = 0;
  for (const git_oid& id : order) {
    auto c = lookup_git_commit(repo.get(), id);
    if (!c) return std::unexpected(c.error());
    git_tree* raw_tree = nullptr;
    if (int rc = git_commit_tree(&raw_tree, c->get()); rc < 0) return std::unexpected(last_git_error(rc));
    git::Ptr<git_tree> tree(raw_tree);
    // Clean versions above the run keep their tree; they are re-created only because their
    // parent's id changes.
    git_oid new_tree_id = *git_tree_id(tree.get());
    if (in_run.contains(id)) {
      std::string text = replace_values(read_page_at_commit(repo.get(), c->get(), path).value_or(""), values);
      if (auto old_blob = git::entry_id_at(tree.get(), path)) replaced_blobs.push_back(*old_blob);
      git_oid blob;
      if (int rc = git_blob_create_from_buffer(&blob, repo.get(), text.data(), text.size()); rc < 0)
        return std::unexpected(last_git_error(rc));
      auto rewritten = rewrite_tree_path(repo.get(), tree.get(), components, blob, replaced_trees);
      if (!rewritten) return std::unexpected(rewritten.error());
      new_tree_id = *rewritten;
    }
    git_tree* raw_new_tree = nullptr;
    if (int rc = git_tree_lookup(&raw_new_tree, repo.get(), &new_tree_id); rc < 0)
      return std::unexpected(last_git_error(rc));
    git::Ptr<git_tree> new_tree(raw_new_tree);
    git::Ptr<::git_commit> parent;
    if (previous) {
      auto p = lookup_git_commit(repo.get(), *previous);
      if (!p) return std::unexpected(p.error());
      parent = std::move(*p);
    }
    const char* msg = git_commit_message(c->get());
    const std::string message = msg != nullptr && core::is_valid_utf8(msg) ? msg : "";
    const ::git_commit* parents[1] = {parent.get()};
    git_oid created;
    // The null reference name keeps the branch where it is. Author and committer are copied with
    // their times, so a re-created version keeps its age.
    if (int rc = git_commit_create(&created, repo.get(), nullptr, git_commit_author(c->get()),
                                   git_commit_committer(c->get()), nullptr, message.c_str(),
                                   new_tree.get(), parent ? 1 : 0, parents);
        rc < 0)
      return std::unexpected(last_git_error(rc));
    previous = created;
    replaced_commits.push_back(id);
    ++recreated;
  }
  // Guards the dereference of previous below, which without a base is set only by the loop.
  if (recreated == 0) return std::unexpected(GitError::other("nothing was rewritten"));
  const git_oid new_tip = *previous;

  {
    std::uint64_t examined = 0;
    git_oid cur = new_tip;
    bool reached_end = false;
    for (;;) {
      // The base is not one of the new commits, so it ends the check without being counted.
      if (base && git_oid_equal(&cur, &*base)) { reached_end = true; break; }
      if (!base && examined == recreated) break;
      auto c = lookup_git_commit(repo.get(), cur);
      if (!c) return std::unexpected(c.error());
      // Replacing does not always remove: a value contained in the replacement text, such as
      // "moved into", is still present and stops the scrub here.
      if (holds_any(read_page_at_commit(repo.get(), c->get(), path), values))
        return std::unexpected(
            GitError::other("the rewritten history still holds the value; nothing was changed"));
      ++examined;
      if (git_commit_parentcount(c->get()) == 0) { reached_end = true; break; }
      cur = *git_commit_parent_id(c->get(), 0);
    }
    if (examined != recreated || (base && !reached_end))
      return std::unexpected(
          GitError::other("the rewritten history has the wrong length; nothing was changed"));
    auto tip_commit = lookup_git_commit(repo.get(), new_tip);
    if (!tip_commit) return std::unexpected(tip_commit.error());
    // The expected text is the old tip's page with the same replacement applied. If the tip was
    // clean already, this demands an unchanged page.
    const std::string want =
        replace_values(read_page_at_commit(repo.get(), old_tip.get(), path).value_or(""), values);
    if (read_page_at_commit(repo.get(), tip_commit->get(), path).value_or("") != want)
      return std::unexpected(
          GitError::other("the newest rewritten version does not match; nothing was changed"));
  }

  const OidSet replaced_commit_set(replaced_commits.begin(), replaced_commits.end());
  std::vector<git_oid> logged = reflog_roots(repo.get(), branch, replaced_commit_set);
  {
    git_reference* raw_branch = nullptr;
    if (int rc = git_reference_lookup(&raw_branch, repo.get(), branch.c_str()); rc < 0)
      return std::unexpected(last_git_error(rc));
    git::Ptr<git_reference> branch_ref(raw_branch);
    git_reference* raw_moved = nullptr;
    // From here on the new history is live. Moving the branch also writes a reflog entry naming
    // the old tip, which is why the logs are deleted after this step and not before.
    if (int rc = git_reference_set_target(&raw_moved, branch_ref.get(), &new_tip, "history scrub"); rc < 0)
      return std::unexpected(last_git_error(rc));
    git_reference_free(raw_moved);
  }
  (void)git_reflog_delete(repo.get(), branch.c_str());
  (void)git_reflog_delete(repo.get(), "HEAD");
  // Has to follow the move, or the branch would still lead to the old tip and keep all the
  // replaced objects.
  auto reachable = reachable_objects(repo.get(), reachability_roots(repo.get(), std::move(logged)));
  // At this point the branch has already moved; the early return only means that no old object is
  // deleted.
  if (!reachable) return std::unexpected(reachable.error());

  ScrubOutcome out;
  out.kind = ScrubOutcome::Kind::Rewrote;
  out.commits = recreated;
  out.short_values_left = short_values;
  // Two versions with the same page text share one blob, which is then listed twice. Without this
  // set the second deletion would find no file and be counted as remaining.
  OidSet done;
  for (const auto* list : {&replaced_commits, &replaced_trees, &replaced_blobs}) {
    for (const git_oid& id : *list) {
      // Objects that something else still reaches are kept on purpose and do not count as
      // remaining.
      if (!done.insert(id).second || reachable->contains(id)) continue;
      if (!delete_loose_object(repo.get(), id)) ++out.remaining_objects;
    }
  }
  return out;
}

}  // namespace sorvel

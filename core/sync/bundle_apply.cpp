/*
 * Brings the commits of a git bundle into a vault repository. The old head is noted, the pack is
 * stored, a temporary ref is set on the incoming commit, and the commit is integrated under the
 * working tree lock by a first checkout, a fast-forward or a merge. Afterwards the old head serves
 * to count the new commits and collect resolutions, so it has to be read before integration
 * starts. Local changes in the way are an ordinary outcome, not an error, and are found before the
 * branch or the files are touched.
 */
#include "core/sync/bundle_apply.h"

#include <algorithm>

#include "core/sync/bundle_header.h"
#include "core/sync/bundle_writer.h"
#include "core/sync/checkout.h"
#include "core/sync/device_local.h"
#include "core/sync/local_changes.h"
#include "core/sync/git_support.h"
#include "core/sync/utf8_fault.h"
#include "core/sync/working_tree_lock.h"
#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

// Outside refs/heads, so it does not show up as a branch. It keeps the incoming commit reachable
// while it is being integrated.
constexpr std::string_view kIncomingRef = "refs/sync/incoming";

}  // namespace

BundleResult<std::uint32_t> count_commits(git_repository* repo) {
  git_revwalk* raw = nullptr;
  // libgit2 keeps only its latest error, so the message is fetched at once, before another call
  // can replace it.
  if (int rc = git_revwalk_new(&raw, repo); rc < 0) return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_revwalk> walk(raw);
  // HEAD cannot be pushed while its branch has no commit, and that counts as zero commits rather
  // than as an error.
  if (git_revwalk_push_head(walk.get()) != 0) return 0u;
  std::uint32_t n = 0;
  git_oid id;
  while (git_revwalk_next(&id, walk.get()) == 0) ++n;
  return n;
}

BundleResult<std::uint32_t> commits_since(git_repository* repo, const std::optional<git_oid>& old_head) {
  if (!old_head) return count_commits(repo);
  // HEAD only moves forward here (a fast-forward or a merge on top of the old head): what it
  // reaches now and did not before is what the walk from it finds above the old head.
  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, repo); rc < 0) return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_revwalk> walk(raw);
  if (git_revwalk_push_head(walk.get()) != 0) return 0u;
  // Hiding the old head also hides its ancestors. If HEAD went from B to a merge M of B and C,
  // both children of A, the walk finds M and C and the answer is 2.
  if (int rc = git_revwalk_hide(walk.get(), &*old_head); rc < 0) return std::unexpected(BundleError::last_git(rc));
  std::uint32_t n = 0;
  git_oid id;
  while (git_revwalk_next(&id, walk.get()) == 0) ++n;
  return n;
}

BundleResult<std::vector<std::string>> locally_changed_paths(git_repository* repo) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Without flags libgit2 lists neither untracked nor ignored files and pairs no renames, so a
  // moved file is not followed to its new name.
  opts.flags = 0;
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_status_list> list(raw);
  std::vector<std::string> out;
  for (std::size_t i = 0, n = git_status_list_entrycount(list.get()); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (e == nullptr || !is_tracked_change(e->status)) continue;
    // The staged change is preferred; a file changed only in the working tree has no head_to_index
    // and is taken from the second delta.
    const git_diff_delta* d = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (d == nullptr) continue;
    const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
    // Callers get the paths as text, so names that are not valid UTF-8 are left out, as are
    // device-local paths.
    if (path == nullptr || !is_valid_utf8(path) || is_device_local_path(path)) continue;
    out.emplace_back(path);
  }
  return out;
}

namespace {

// The local paths a checkout of `incoming` would overwrite: changed tracked files first (in
// status order), then untracked and ignored files in the way.
BundleResult<std::vector<std::string>> paths_in_the_way(git_repository* repo, const git_oid& incoming,
                                                        bool has_head) {
  auto found = local_obstacles(repo, incoming, has_head);
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> paths = std::move(found->changed);
  for (std::string& p : found->collisions) {
    // A path may be reported both as changed and as a collision but is listed once: changed {a, b}
    // with collisions {b, c} gives a, b, c.
    if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(std::move(p));
  }
  return paths;
}

// Moves `branch` to `target` (creating it when `old` is none), points HEAD at it when asked,
// and checks the target out. When the checkout fails the branch goes back where it was (or
// away again), so that nothing records the half-done checkout as a change of the vault.
BundleResult<void> move_branch_and_checkout(git_repository* repo, const std::string& branch,
                                            const std::optional<git_oid>& old, const git_oid& target,
                                            const char* log_message,
                                            const std::optional<std::string>& old_head_target) {
  git_reference* raw = nullptr;
  // The 1 is the force flag: an existing branch is moved instead of the call failing. The ref
  // moves before the files do, which is why a failed checkout has to undo it below.
  if (int r = git_reference_create(&raw, repo, branch.c_str(), &target, 1, log_message); r < 0)
    return std::unexpected(BundleError::last_git(r));
  git::Ptr<git_reference> moved(raw);
  // Set only for a repository whose HEAD is unborn. In a fast-forward HEAD already names the
  // branch and needs no change.
  if (old_head_target) {
    if (int r = git_repository_set_head(repo, branch.c_str()); r < 0) {
      // Taken before the branch is deleted, because that call may overwrite libgit2's last error.
      BundleError error = BundleError::last_git(r);
      (void)git_reference_delete(moved.get());
      return std::unexpected(error);
    }
  }
  auto checked_out = checkout_preserving_internals(repo, target, old ? &*old : nullptr);
  if (checked_out) return {};
  if (old) {
    git_reference* raw_back = nullptr;
    if (git_reference_create(&raw_back, repo, branch.c_str(), &*old, 1,
                             "sync: checkout failed, branch put back") == 0)
      git_reference_free(raw_back);
  } else {
    (void)git_reference_delete(moved.get());
  }
  // If HEAD named refs/heads/master before the first checkout, it names that again. Failures while
  // undoing are ignored, so the caller gets the checkout error that started it.
  if (old_head_target && *old_head_target != branch)
    (void)git_repository_set_head(repo, old_head_target->c_str());
  return std::unexpected(checked_out.error());
}

}  // namespace

BundleResult<IntegrationOutcome> integrate_incoming(git_repository* repo, const git_oid& incoming,
                                                    const git_oid* assumed_base) {
  git_reference* raw_head = nullptr;
  int rc = git_repository_head(&raw_head, repo);
  // An unborn HEAD is the normal state of a new vault, not a failure. There is nothing to merge
  // with, so the incoming commit becomes the first one on the main branch.
  if (rc == GIT_EUNBORNBRANCH) {
    auto in_the_way = paths_in_the_way(repo, incoming, false);
    if (!in_the_way) return std::unexpected(in_the_way.error());
    if (!in_the_way->empty())
      return IntegrationOutcome{IntegrationOutcome::Kind::Blocked, {}, std::move(*in_the_way)};
    // Used when HEAD cannot be looked up or is not symbolic. Otherwise the name HEAD holds now is
    // copied, since the pointer lives only as long as the reference.
    std::string head_target = "refs/heads/main";
    git_reference* raw_symbolic = nullptr;
    if (git_reference_lookup(&raw_symbolic, repo, "HEAD") == 0) {
      git::Ptr<git_reference> symbolic(raw_symbolic);
      if (const char* t = git_reference_symbolic_target(symbolic.get())) head_target = t;
    }
    auto done = move_branch_and_checkout(repo, "refs/heads/main", std::nullopt, incoming,
                                         "sync: init from bundle", head_target);
    if (!done) return std::unexpected(done.error());
    return IntegrationOutcome{};
  }
  if (rc < 0) return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_reference> head(raw_head);

  git_annotated_commit* raw_ann = nullptr;
  if (int r = git_annotated_commit_lookup(&raw_ann, repo, &incoming); r < 0)
    return std::unexpected(BundleError::last_git(r));
  git::Ptr<git_annotated_commit> ann(raw_ann);
  git_merge_analysis_t analysis;
  git_merge_preference_t preference;
  const git_annotated_commit* heads[1] = {ann.get()};
  if (int r = git_merge_analysis(&analysis, &preference, repo, heads, 1); r < 0)
    return std::unexpected(BundleError::last_git(r));
  // Tested before looking for obstacles, so uncommitted edits do not block a bundle whose commit
  // HEAD already contains.
  if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return IntegrationOutcome{};

  auto in_the_way = paths_in_the_way(repo, incoming, true);
  if (!in_the_way) return std::unexpected(in_the_way.error());
  if (!in_the_way->empty())
    return IntegrationOutcome{IntegrationOutcome::Kind::Blocked, {}, std::move(*in_the_way)};

  // libgit2 sets the fast-forward bit together with the one for a normal merge, so this case must
  // be tested before falling through to the merge.
  if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) {
    git_reference* raw_again = nullptr;
    if (int r = git_repository_head(&raw_again, repo); r < 0)
      return std::unexpected(BundleError::last_git(r));
    git::Ptr<git_reference> again(raw_again);
    // Points into `again`, which therefore has to outlive the use of `old`; it is null when a
    // reference has no direct target.
    const git_oid* old = git_reference_target(again.get());
    if (old == nullptr) return std::unexpected(BundleError::invalid("HEAD has no target"));
    auto done = move_branch_and_checkout(repo, git_reference_name(again.get()), *old, incoming,
                                         "sync: fast-forward", std::nullopt);
    if (!done) return std::unexpected(done.error());
    return IntegrationOutcome{};
  }
  // Both sides have commits of their own. This is the only case in which `assumed_base` is used.
  auto merged = merge_incoming(repo, incoming, assumed_base);
  if (!merged) return std::unexpected(merged.error());
  return IntegrationOutcome{IntegrationOutcome::Kind::Merged, std::move(*merged), {}};
}

namespace {

// Parses and verifies the bundle, stores its pack and answers the commit it brings.
BundleResult<git_oid> store_bundle_pack(git_repository* repo, std::string_view bytes) {
  // The first blank line ends the header. Searching from the front matters because the binary pack
  // may contain the same two bytes. With the boundary at 120, the header is bytes 0 to 119 and the
  // pack starts at 122.
  std::size_t boundary = bytes.find("\n\n");
  if (boundary == std::string_view::npos)
    return std::unexpected(BundleError::invalid("invalid bundle: no header/packfile boundary"));
  auto header = parse_bundle_header(bytes.substr(0, boundary));
  if (!header) return std::unexpected(header.error());
  std::string_view pack = bytes.substr(boundary + 2);

  git_odb* raw_odb = nullptr;
  if (int rc = git_repository_odb(&raw_odb, repo); rc < 0) return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_odb> odb(raw_odb);
  // Checked before anything is written: the pack builds on these objects without containing them,
  // and a refusal here leaves the object database as it was.
  for (const git_oid& pre : header->prerequisites) {
    if (!git_odb_exists(odb.get(), &pre))
      return std::unexpected(BundleError::invalid("bundle prerequisite missing: " + git::oid_hex(pre)));
  }
  {
    git_odb_writepack* raw_wp = nullptr;
    if (int rc = git_odb_write_pack(&raw_wp, odb.get(), nullptr, nullptr); rc < 0)
      return std::unexpected(BundleError::last_git(rc));
    git::Ptr<git_odb_writepack> wp(raw_wp);
    git_indexer_progress progress{};
    // append feeds the pack to the indexer and commit completes it; without the commit the objects
    // would not become available in the repository.
    if (wp->append(wp.get(), pack.data(), pack.size(), &progress) < 0)
      return std::unexpected(BundleError::invalid("packfile write failed: Write error"));
    if (int rc = wp->commit(wp.get(), &progress); rc < 0)
      return std::unexpected(BundleError::invalid("packfile commit failed: " + git::last_failure(rc).message));
  }
  const git_oid* tip = bundle_header_tip(*header);
  if (tip == nullptr) return std::unexpected(BundleError::invalid("bundle has no refs"));
  // Returned as a copy, because `tip` points into the header, which ends with this function.
  return *tip;
}

}  // namespace

// Stores the objects and nothing more: no ref is created, and HEAD, index and working tree stay as
// they are. The caller gets the hex id of the incoming commit.
BundleResult<std::string> store_bundle_objects(const std::filesystem::path& root, std::string_view bytes) {
  git::Ptr<git_repository> repo;
  if (int rc = git::open_repository(repo, root); rc < 0) return std::unexpected(BundleError::last_git(rc));
  auto tip = store_bundle_pack(repo.get(), bytes);
  if (!tip) return std::unexpected(tip.error());
  return git::oid_hex(*tip);
}

BundleResult<BundleApplyResult> apply_bundle(const std::filesystem::path& root,
                                             std::string_view bytes, const ApplyOptions& options) {
  BundleApplyResult result;
  // An empty bundle is a success that brings nothing; the repository is not even opened.
  if (bytes.empty()) return result;
  git::Ptr<git_repository> repo;
  if (int rc = git::open_repository(repo, root); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  // Stays empty for an unborn HEAD, and commits_since then counts the whole history as new.
  std::optional<git_oid> old_head;
  {
    git_reference* raw_head = nullptr;
    int rc = git_repository_head(&raw_head, repo.get());
    if (rc == 0) {
      git::Ptr<git_reference> head(raw_head);
      if (const git_oid* t = git_reference_target(head.get())) old_head = *t;
    } else if (rc != GIT_EUNBORNBRANCH) {
      return std::unexpected(BundleError::last_git(rc));
    }
  }
  auto stored = store_bundle_pack(repo.get(), bytes);
  if (!stored) return std::unexpected(stored.error());
  const git_oid* tip = &*stored;
  std::optional<git_oid> assumed;
  if (options.assumed_base) {
    git_oid id;
    // Text that is not hexadecimal is treated as if no base had been given.
    if (git_oid_fromstrn(&id, options.assumed_base->data(), options.assumed_base->size()) == 0) assumed = id;
  }

  {
    git_reference* raw_ref = nullptr;
    // The force flag replaces a ref still present from an earlier call, since a failed integration
    // returns before the removal below.
    if (int rc = git_reference_create(&raw_ref, repo.get(), std::string(kIncomingRef).c_str(), tip,
                                      1, "sync: incoming bundle ref");
        rc < 0)
      return std::unexpected(BundleError::last_git(rc));
    git_reference_free(raw_ref);
  }
  // The lambda limits the lock to the part that changes the working tree; it is released before
  // the ref is removed and the history is read.
  auto outcome = [&] {
    std::lock_guard tree_lock(working_tree_mutex());
    return integrate_incoming(repo.get(), *tip, assumed ? &*assumed : nullptr);
  }();
  if (!outcome) return std::unexpected(outcome.error());
  {
    git_reference* raw_ref = nullptr;
    // Done for a blocked bundle too. The ref is only an aid, so failing to remove it does not
    // change the result.
    if (git_reference_lookup(&raw_ref, repo.get(), std::string(kIncomingRef).c_str()) == 0) {
      (void)git_reference_delete(raw_ref);
      git_reference_free(raw_ref);
    }
  }

  // Reported as a success with one skipped bundle and a message for the user, such as "...would be
  // overwritten: a.md, b.md". The objects are stored by now, but the branch has not moved.
  if (outcome->kind == IntegrationOutcome::Kind::Blocked) {
    std::string joined;
    for (const std::string& p : outcome->paths) joined += (joined.empty() ? "" : ", ") + p;
    result.messages.push_back("uncommitted local changes would be overwritten: " + joined);
    result.skipped = 1;
    return result;
  }
  // A merge hands over the resolutions it made itself. In the other cases they are collected from
  // the history between the old head and the new one.
  if (outcome->kind == IntegrationOutcome::Kind::Merged) {
    result.resolutions = std::move(outcome->resolutions);
  } else {
    git_reference* raw_head = nullptr;
    // An unborn HEAD is an error at this point, because even a first checkout has set it by now.
    if (git_repository_head(&raw_head, repo.get()) != 0)
      return std::unexpected(BundleError::invalid("HEAD unset after apply"));
    git::Ptr<git_reference> head(raw_head);
    const git_oid* now = git_reference_target(head.get());
    if (now == nullptr) return std::unexpected(BundleError::invalid("HEAD unset after apply"));
    auto collected = collect_incoming_resolutions(repo.get(), old_head, *now);
    if (!collected) return std::unexpected(collected.error());
    result.resolutions = std::move(*collected);
  }
  // When the bundle brought nothing new, HEAD equals `old_head` and the count is 0.
  auto added = commits_since(repo.get(), old_head);
  if (!added) return std::unexpected(added.error());
  result.new_commits = *added;
  return result;
}

}  // namespace sorvel::core

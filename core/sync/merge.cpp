/*
 * Joins a received history to the local branch as a two-parent merge commit and reads the
 * decisions back out of such commits. merge_incoming lets libgit2 merge the two trees in memory,
 * settles the conflicts left in that index one page at a time by newest version, then writes the
 * tree, commits it and checks it out. Each reported decision becomes a tab-separated line of the
 * commit message, and collect_incoming_resolutions later parses those lines and works out for each
 * whether this device's side lost. The helpers between them share one MergeSides, which borrows
 * the trees and commits that merge_incoming owns.
 */
#include "core/sync/merge.h"

#include "core/pages/page_meta_at.h"
#include "core/sync/checkout.h"
#include "core/sync/git_support.h"
#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

// Shared by the writer and the parser of the commit message. Merge commits already made carry this
// exact text, so a changed key would leave their decisions unread.
constexpr std::string_view kTrailerKey = "Sorvel-Resolved:";

// Makes a title fit on one trailer line: "A\tB\nC" becomes "A B C". A newline left in would end
// the line early and cut the title off when it is parsed.
std::string flatten_title(std::string title) {
  for (char& c : title) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return title;
}

// One conflicted path, copied out of the merge index so that it outlives the index's own entries.
// An empty `ours` or `theirs` means that side has no file at the path. `path` is the lossy UTF-8
// form used for reporting, while the `_path` strings keep the raw bytes needed to address trees
// and the index.
struct Conflict {
  std::string path;
  std::optional<git_index_entry> ours, theirs;
  std::string ours_path, theirs_path;  // storage behind the entries' path pointers
};

// Turns the git helper's error into a BundleError, so that callers here can pass a failure
// straight on.
BundleResult<git::Ptr<git_commit>> lookup_commit(git_repository* repo, const git_oid& id) {
  auto c = git::lookup_commit(repo, id);
  if (!c) return std::unexpected(BundleError::git(c.error().message));
  return std::move(*c);
}

BundleResult<git::Ptr<git_tree>> merge_tree_of(const git_commit* commit) {
  auto tree = git::tree_of(commit);
  if (!tree) return std::unexpected(BundleError::git(tree.error().message));
  return std::move(*tree);
}

// The page files a side added since the base, with their ids: where a page it moved now lies.
struct AddedPage {
  std::string path;  // as the tree holds it
  git_oid blob;
  std::string id;
};

// One parent of the merge being made. The pointers are borrowed and must outlive this struct;
// `added` is a cache that added_pages fills, which is why find_move takes the sides as non-const.
struct MergeSide {
  const git_commit* commit = nullptr;
  const git_tree* tree = nullptr;
  std::optional<std::vector<AddedPage>> added;  // read on first need
};

// `base_tree` and `base_id` are set together or not at all, so code that has found a base tree can
// rely on the id being there to bound a history walk.
struct MergeSides {
  git_repository* repo = nullptr;
  const git_tree* base_tree = nullptr;  // none when the merge starts from no page
  std::optional<git_oid> base_id;
  MergeSide local, incoming;
};

// Files under this folder are the vault's own (its wrapped restore key, ...), never a page the
// user edited: a conflict there is settled like any file, but told to nobody.
bool is_vault_internal(std::string_view path) { return path.starts_with(".sorvel/"); }

// The commit of a side, after the base, that removed `path`: the newest one that lacks it while
// a parent holds it, one with a single parent before a merge (a sync merge only carries a removal
// made elsewhere forward). None when the walk meets no such commit.
BundleResult<std::optional<git::Ptr<git_commit>>> removal_commit(const MergeSides& m, const MergeSide& side,
                                                                std::string_view path) {
  // Newest commits come first, and hiding the base drops it and its ancestors, so the walk covers
  // just what the side did since then.
  git_revwalk* raw_walk = nullptr;
  if (int rc = git_revwalk_new(&raw_walk, m.repo); rc < 0) return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_revwalk> walk(raw_walk);
  int rc = git_revwalk_sorting(walk.get(), GIT_SORT_TIME);
  if (rc == 0) rc = git_revwalk_push(walk.get(), git_commit_id(side.commit));
  if (rc == 0 && m.base_id) rc = git_revwalk_hide(walk.get(), &*m.base_id);
  if (rc < 0) return std::unexpected(BundleError::last_git(rc));
  // Asks about presence alone, not content: an edit to the file between two commits is no removal.
  auto holds = [&](const git_oid& id) -> BundleResult<bool> {
    auto commit = lookup_commit(m.repo, id);
    if (!commit) return std::unexpected(commit.error());
    auto tree = merge_tree_of(commit->get());
    if (!tree) return std::unexpected(tree.error());
    return git::entry_id_at(tree->get(), path).has_value();
  };
  std::optional<git::Ptr<git_commit>> by_merge;
  git_oid id;
  while ((rc = git_revwalk_next(&id, walk.get())) == 0) {
    auto here = holds(id);
    if (!here) return std::unexpected(here.error());
    // A commit that still has the file cannot be the one that removed it.
    if (*here) continue;
    auto commit = lookup_commit(m.repo, id);
    if (!commit) return std::unexpected(commit.error());
    const unsigned parents = git_commit_parentcount(commit->get());
    bool removed = false;
    // Lacking the file is not enough, since commits made after the removal lack it too. If C1
    // holds it, C2 deletes it and C3 edits another page, C3 is passed over because its parent C2
    // lacks the file as well, and C2 is the match.
    for (unsigned i = 0; i < parents && !removed; ++i) {
      auto there = holds(*git_commit_parent_id(commit->get(), i));
      if (!there) return std::unexpected(there.error());
      removed = *there;
    }
    if (!removed) continue;
    // An ordinary commit is where the deletion was really made, so it ends the walk at once, even
    // when a newer merge was noted before it.
    if (parents == 1) return std::optional<git::Ptr<git_commit>>(std::move(*commit));
    // Keeps the newest matching merge as a fallback, used when the walk ends without an ordinary
    // commit that removed the file.
    if (!by_merge) by_merge = std::move(*commit);
  }
  if (rc != GIT_ITEROVER) return std::unexpected(BundleError::last_git(rc));
  return by_merge;
}

// A side's facts for `path`. A side without the file it had at the base dates from the commit
// that removed it: its later commits on other pages say nothing about this one.
// `raw_path` is the path as the trees hold it, `path` as the resolution names it.
BundleResult<PageVersionFacts> side_facts(const MergeSides& m, const MergeSide& side, const std::string& raw_path,
                                          std::string_view path, const git_index_entry* entry) {
  // The tip commit serves when the side still has the file, when there is no base, or when the
  // base had no such file. In each of these cases there is no removal since the base to look for.
  if (entry != nullptr || m.base_tree == nullptr || !git::entry_id_at(m.base_tree, raw_path))
    return page_version_facts(m.repo, path, entry, side.commit);
  auto removal = removal_commit(m, side, raw_path);
  if (!removal) return std::unexpected(removal.error());
  // A walk that found no removal falls back to the tip, so a missing match is not an error.
  return page_version_facts(m.repo, path, nullptr, *removal ? removal->value().get() : side.commit);
}

// Lists the pages a side added since the base, computed on the first call and kept in
// `side.added`. The returned pointer refers to that cache and is valid as long as the side itself.
BundleResult<const std::vector<AddedPage>*> added_pages(const MergeSides& m, MergeSide& side) {
  if (!side.added) {
    git_diff* raw_diff = nullptr;
    // No similarity search is run on this diff, so a moved file shows up as a deletion plus an
    // addition. That is why looking at added files is enough to find where a page went.
    if (int rc = git_diff_tree_to_tree(&raw_diff, m.repo, const_cast<git_tree*>(m.base_tree),
                                         const_cast<git_tree*>(side.tree), nullptr); rc < 0)
      return std::unexpected(BundleError::last_git(rc));
    git::Ptr<git_diff> diff(raw_diff);
    std::vector<AddedPage> added;
    for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
      const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
      if (d->status != GIT_DELTA_ADDED || d->new_file.path == nullptr) continue;
      const std::string_view path = d->new_file.path;
      if (!path.ends_with(".md")) continue;
      // The metadata reader takes an index entry, so a minimal one with just the blob id is built
      // from the delta.
      git_index_entry e{};
      e.id = d->new_file.id;
      std::string id = read_page_meta_at(m.repo, path, &e, side.commit).id;
      // A page without an id cannot be matched with its old place, so it is left out.
      if (!id.empty()) added.push_back({std::string(path), d->new_file.id, std::move(id)});
    }
    side.added = std::move(added);
  }
  return &*side.added;
}

// A page one side moved away from `path` (it lies at `to` there) while the other edited it in place.
struct Move {
  bool local_moved = false;
  std::string to;
  std::optional<std::size_t> conflict_at_to;  // the conflict listed under `to`, settled with this one
};

// Recognises a move by page id instead of by similar content, so a page that was both moved and
// rewritten is still found. It reads the id the page had at the base path, then looks for an added
// page with the same id on the side that no longer has the old path.
BundleResult<std::optional<Move>> find_move(MergeSides& m, const Conflict& c) {
  // A move needs one side with the file and one without. If both have it, both edited it in place;
  // if neither has it, there is no edited version to weigh against the moved one.
  if (c.ours.has_value() == c.theirs.has_value() || m.base_tree == nullptr) return std::nullopt;
  const std::string& path = c.ours ? c.ours_path : c.theirs_path;
  if (!path.ends_with(".md")) return std::nullopt;
  const std::optional<git_oid> base_blob = git::entry_id_at(m.base_tree, path);
  if (!base_blob) return std::nullopt;
  git_index_entry base_entry{};
  base_entry.id = *base_blob;
  const std::string id = read_page_meta_at(m.repo, path, &base_entry, nullptr).id;
  if (id.empty()) return std::nullopt;
  // The side missing from the conflict is the one that moved the page: with `ours` absent, the
  // local side moved it and the incoming side edited it.
  const bool local_moved = !c.ours;
  MergeSide& mover = local_moved ? m.local : m.incoming;
  const MergeSide& editor = local_moved ? m.incoming : m.local;
  auto added = added_pages(m, mover);
  if (!added) return std::unexpected(added.error());
  for (const AddedPage& a : **added) {
    // A target path the editing side also has is refused, because a file there belongs to that
    // side too and settling the move could discard it.
    if (a.id != id || a.path == path || git::entry_id_at(editor.tree, a.path)) continue;
    return Move{local_moved, a.path, std::nullopt};
  }
  return std::nullopt;
}

// `kept` points into the Conflict passed to pick_newer_side, so that conflict must outlive this
// value. Null means the winning side has no file, and the path then stays out of the merged tree.
struct Picked {
  MergeResolution resolution;
  const git_index_entry* kept = nullptr;
};

// Settles one path by comparing the two sides' times. A deletion takes part like any version,
// dated through side_facts, so a page deleted after the other side's last edit stays deleted.
BundleResult<Picked> pick_newer_side(const MergeSides& m, const std::string& path, const Conflict& c) {
  const git_index_entry* ours = c.ours ? &*c.ours : nullptr;
  const git_index_entry* theirs = c.theirs ? &*c.theirs : nullptr;
  const std::string& raw_path = c.ours ? c.ours_path : c.theirs ? c.theirs_path : path;
  auto mine = side_facts(m, m.local, raw_path, path, ours);
  if (!mine) return std::unexpected(mine.error());
  auto other = side_facts(m, m.incoming, raw_path, path, theirs);
  if (!other) return std::unexpected(other.error());
  // Strictly greater, so equal times keep the incoming version. Local 10:00 against incoming 10:00
  // gives keep_local false and mine_lost true; local 10:01 would win.
  const bool keep_local = mine->time > other->time;
  const PageVersionFacts& kept = keep_local ? *mine : *other;
  const PageVersionFacts& lost = keep_local ? *other : *mine;
  Picked p;
  p.kept = keep_local ? ours : theirs;
  p.resolution.path = path;
  // When a deletion wins there is no kept file to take a title from, so the title of the deleted
  // page is reported.
  p.resolution.title = p.kept != nullptr ? kept.title : lost.title;
  p.resolution.kept_updated_at = kept.time_text;
  p.resolution.lost_updated_at = lost.time_text;
  p.resolution.mine_lost = !keep_local;
  return p;
}

// Conflict entries carry their side in the stage bits of `flags`. Clearing them files the entry as
// the one settled version of its path; the caller's entry is left alone because it was passed by
// value.
int add_stage_zero(git_index* index, git_index_entry entry) {
  entry.flags &= static_cast<std::uint16_t>(~GIT_INDEX_ENTRY_STAGEMASK);
  return git_index_add(index, &entry);
}

// Settles a moved page as one page: the newer version stays where it lies, the other path goes.
BundleResult<MergeResolution> settle_move(const MergeSides& m, git_index* index, const Conflict& at_base,
                                          const Move& move) {
  // The conflict at the base path supplies the edited version. The moved one may have no conflict
  // of its own, so it is read from the moving side's tree.
  const MergeSide& mover = move.local_moved ? m.local : m.incoming;
  const MergeSide& editor = move.local_moved ? m.incoming : m.local;
  const git_index_entry& edited = at_base.ours ? *at_base.ours : *at_base.theirs;
  const std::string& base_path = at_base.ours ? at_base.ours_path : at_base.theirs_path;
  git_tree_entry* raw_moved = nullptr;
  if (int rc = git_tree_entry_bypath(&raw_moved, mover.tree, move.to.c_str()); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_tree_entry> moved_tree_entry(raw_moved);
  git_index_entry moved{};
  moved.id = *git_tree_entry_id(moved_tree_entry.get());
  moved.mode = git_tree_entry_filemode(moved_tree_entry.get());
  // Borrows `move.to`, which must stay unchanged until the entry has been added to the index
  // below.
  moved.path = move.to.c_str();

  const PageVersionFacts moved_facts = page_version_facts(m.repo, move.to, &moved, mover.commit);
  const PageVersionFacts edited_facts = page_version_facts(m.repo, base_path, &edited, editor.commit);
  const PageVersionFacts& mine = move.local_moved ? moved_facts : edited_facts;
  const PageVersionFacts& other = move.local_moved ? edited_facts : moved_facts;
  const bool keep_local = mine.time > other.time;
  // The moved version wins when the winner is the side that moved. With the incoming side moving
  // and winning, both flags are false and so equal, which gives true; if the local side wins
  // instead, true differs from false and the edited version stays.
  const bool keep_moved = keep_local == move.local_moved;

  // Clears the base path whichever version wins. If the edited one does, it is added back below as
  // a settled entry.
  if (int rc = git_index_conflict_remove(index, base_path.c_str()); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  if (move.conflict_at_to) {
    if (int rc = git_index_conflict_remove(index, move.to.c_str()); rc < 0)
      return std::unexpected(BundleError::last_git(rc));
  } else if (!keep_moved) {
    // Without a conflict at the new path, the merge may have taken the moved file as a plain
    // addition. It has to go when the edited version wins, or the page would exist twice. A path
    // that is already absent is fine.
    if (int rc = git_index_remove(index, move.to.c_str(), 0); rc < 0 && rc != GIT_ENOTFOUND)
      return std::unexpected(BundleError::last_git(rc));
  }
  if (int rc = add_stage_zero(index, keep_moved ? moved : edited); rc < 0)
    return std::unexpected(BundleError::last_git(rc));

  const PageVersionFacts& kept = keep_local ? mine : other;
  const PageVersionFacts& lost = keep_local ? other : mine;
  return MergeResolution{utf8_lossy(keep_moved ? move.to : base_path), kept.title, kept.time_text,
                         lost.time_text, !keep_local};
}

// The trees of an old head and of a merge's two parents, to find which parent holds, at a
// path, what the old head holds there.
struct PageHolders {
  // The trees are owned here, so the lookups do not depend on the commits they were read from.
  git::Ptr<git_tree> old_tree, first_tree, second_tree;

  // True for the first parent, false for the second; none when both or neither hold it.
  std::optional<bool> side_holding_old(std::string_view path) const {
    // Equal means the same blob id or absence in both. If the old head has blob A, the first
    // parent A and the second B, the answer is true; if the old head and the second parent both
    // lack the path while the first has it, the answer is false.
    const std::optional<git_oid> old_id = git::entry_id_at(old_tree.get(), path);
    auto same = [&](const git_tree* tree) {
      const std::optional<git_oid> id = git::entry_id_at(tree, path);
      return id.has_value() == old_id.has_value() && (!id || git_oid_equal(&*id, &*old_id));
    };
    const bool in_first = same(first_tree.get());
    const bool in_second = same(second_tree.get());
    if (in_first == in_second) return std::nullopt;
    return in_first;
  }
};

// `merge` must have at least two parents, which the caller checks first.
BundleResult<PageHolders> page_holders(git_repository* repo, const git_oid& old_head,
                                       const git_commit* merge) {
  PageHolders h;
  git::Ptr<git_tree>* trees[] = {&h.old_tree, &h.first_tree, &h.second_tree};
  const git_oid* ids[] = {&old_head, git_commit_parent_id(merge, 0), git_commit_parent_id(merge, 1)};
  for (std::size_t i = 0; i < 3; ++i) {
    auto commit = lookup_commit(repo, *ids[i]);
    if (!commit) return std::unexpected(commit.error());
    auto tree = merge_tree_of(commit->get());
    if (!tree) return std::unexpected(tree.error());
    *trees[i] = std::move(*tree);
  }
  return h;
}

}  // namespace

// A null `entry` stands for a side without the file. Both sides of a conflict go through this one
// reader, so their times are obtained the same way and can be compared.
PageVersionFacts page_version_facts(git_repository* repo, std::string_view path,
                                    const git_index_entry* entry, const git_commit* commit) {
  PageMetaAt facts = read_page_meta_at(repo, path, entry, commit);
  return {facts.updated_at, std::move(facts.updated_at_text), std::move(facts.title)};
}

// Writes one line per decision: key, kept side, kept time, lost time, path, title. "incoming" and
// "local" are from the view of the device making the merge, whose own tip is the first parent. The
// order must match parse_resolution_trailers.
std::string merge_commit_message(const std::vector<MergeResolution>& list) {
  if (list.empty()) return "Merge sync: both histories kept, no page had to be chosen\n\n";
  std::string msg = "Merge sync: " + std::to_string(list.size()) + " page" +
                    (list.size() == 1 ? "" : "s") + " resolved by newest edit\n";
  for (const MergeResolution& r : list) {
    msg += "\n";
    msg += std::string(kTrailerKey) + "\t" + (r.mine_lost ? "incoming" : "local") + "\t" +
           r.kept_updated_at + "\t" + r.lost_updated_at + "\t" + r.path + "\t" +
           flatten_title(r.title);
  }
  msg += "\n";
  return msg;
}

// Reads the lines back from any commit message, skipping those that lack the key, have too few
// fields or name an unknown side. A bad line does not stop the ones after it.
std::vector<ResolutionTrailer> parse_resolution_trailers(std::string_view message) {
  std::vector<ResolutionTrailer> out;
  while (!message.empty()) {
    std::size_t nl = message.find('\n');
    std::string_view line = message.substr(0, nl);
    message = nl == std::string_view::npos ? std::string_view() : message.substr(nl + 1);
    // Drops the carriage return of a CRLF line ending; on a last line without a newline it counts
    // as text.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < kTrailerKey.size() || !line.starts_with(kTrailerKey)) continue;
    line.remove_prefix(kTrailerKey.size());
    while (line.starts_with('\t')) line.remove_prefix(1);
    std::vector<std::string_view> fields;
    // Splits at the first four tabs and keeps empty fields, since a version may have no time.
    // "local\t\t\ta.md\tNotes" gives "local", "", "", "a.md", and leaves "Notes" in `line`.
    while (fields.size() < 4) {
      std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      fields.push_back(line.substr(0, tab));
      line.remove_prefix(tab + 1);
    }
    if (fields.size() < 4) continue;
    // What remains is the title, whole, even when it is empty or contains tabs.
    fields.push_back(line);
    if (fields[0] != "incoming" && fields[0] != "local") continue;
    out.push_back({fields[0] == "incoming", std::string(fields[1]), std::string(fields[2]),
                   std::string(fields[3]), std::string(fields[4])});
  }
  return out;
}

// Up to the commit, the work touches an in-memory index and the object database, so an error
// before then leaves branch and working tree as they were. The branch moves when the commit is
// created, and the working tree follows in the checkout.
BundleResult<std::vector<MergeResolution>> merge_incoming(git_repository* repo,
                                                          const git_oid& incoming,
                                                          const git_oid* assumed_base) {
  git_reference* raw_head = nullptr;
  if (int rc = git_repository_head(&raw_head, repo); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_reference> head(raw_head);
  const std::string branch = git_reference_name(head.get());
  if (!is_valid_utf8(branch)) return std::unexpected(BundleError::invalid("branch name is not UTF-8"));
  git_object* peeled = nullptr;
  if (int rc = git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_commit> local(reinterpret_cast<git_commit*>(peeled));
  auto theirs = lookup_commit(repo, incoming);
  if (!theirs) return std::unexpected(theirs.error());

  // Has a meaning only once `base_tree` is set; it is copied into the sides under that condition.
  git_oid base_id;
  std::optional<git::Ptr<git_tree>> base_tree;
  // GIT_ENOTFOUND is the normal answer for histories with no shared commit, so it leads to the
  // assumed base instead of an error.
  if (int rc = git_merge_base(&base_id, repo, git_commit_id(local.get()), &incoming); rc == 0) {
    auto base = lookup_commit(repo, base_id);
    if (!base) return std::unexpected(base.error());
    auto tree = merge_tree_of(base->get());
    if (!tree) return std::unexpected(tree.error());
    base_tree = std::move(*tree);
  } else if (rc != GIT_ENOTFOUND) {
    return std::unexpected(BundleError::last_git(rc));
  } else if (assumed_base != nullptr) {
    // No shared commit: one side's history was reset. The pages both started from are those of
    // the last synced commit; a page only one side changed since then is no conflict.
    if (auto base = git::lookup_commit(repo, *assumed_base)) {
      auto tree = merge_tree_of(base->get());
      if (!tree) return std::unexpected(tree.error());
      base_tree = std::move(*tree);
      base_id = *assumed_base;
    }
  }
  auto local_tree = merge_tree_of(local.get());
  auto incoming_tree = merge_tree_of(theirs->get());
  if (!local_tree) return std::unexpected(local_tree.error());
  if (!incoming_tree) return std::unexpected(incoming_tree.error());

  git_index* raw_index = nullptr;
  // With a null base tree, a file found on one side alone counts as added there and is kept.
  if (int rc = git_merge_trees(&raw_index, repo, base_tree ? base_tree->get() : nullptr, local_tree->get(),
                               incoming_tree->get(), nullptr);
      rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_index> index(raw_index);

  std::vector<MergeResolution> resolutions;
  if (git_index_has_conflicts(index.get())) {
    std::vector<Conflict> conflicts;
    git_index_conflict_iterator* raw_it = nullptr;
    if (int rc = git_index_conflict_iterator_new(&raw_it, index.get()); rc < 0)
      return std::unexpected(BundleError::last_git(rc));
    git::Ptr<git_index_conflict_iterator> it(raw_it);
    for (;;) {
      const git_index_entry *anc = nullptr, *ours = nullptr, *theirs_e = nullptr;
      int rc = git_index_conflict_next(&anc, &ours, &theirs_e, it.get());
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) return std::unexpected(BundleError::last_git(rc));
      // At least one of the three entries names the path. The ancestor's is the last choice, for a
      // conflict in which both sides lack the file.
      const git_index_entry* named = ours ? ours : theirs_e ? theirs_e : anc;
      if (named == nullptr || named->path == nullptr)
        return std::unexpected(BundleError::invalid("conflict without a path"));
      Conflict c;
      c.path = utf8_lossy(named->path);
      if (ours) c.ours = *ours, c.ours_path = ours->path;
      if (theirs_e) c.theirs = *theirs_e, c.theirs_path = theirs_e->path;
      conflicts.push_back(std::move(c));
    }
    // The iterator is released before the index it reads is changed.
    it.reset();
    // The copied entries point at strings owned by the index: re-point them at our copies
    // before any conflict entry is removed.
    for (Conflict& c : conflicts) {
      // This waits until the vector is complete: a short string keeps its characters inside
      // itself, so growing the vector would move them and leave earlier pointers dangling. Nothing
      // may be added to `conflicts` after this.
      if (c.ours) c.ours->path = c.ours_path.c_str();
      if (c.theirs) c.theirs->path = c.theirs_path.c_str();
    }
    MergeSides sides;
    sides.repo = repo;
    sides.base_tree = base_tree ? base_tree->get() : nullptr;
    if (sides.base_tree != nullptr) sides.base_id = base_id;
    sides.local = {local.get(), local_tree->get(), std::nullopt};
    sides.incoming = {theirs->get(), incoming_tree->get(), std::nullopt};
    // A moved page lists a conflict under each of its two paths; it is settled once, as one page.
    std::vector<std::optional<Move>> moves(conflicts.size());
    // Moves are all found before anything is settled, because the conflict at the new path may
    // come first in the list. For a page moved from "b.md" to "a.md", "a.md" at position 0 must be
    // skipped in favour of the move found at position 1.
    std::vector<bool> settled_with_move(conflicts.size(), false);
    for (std::size_t i = 0; i < conflicts.size(); ++i) {
      auto move = find_move(sides, conflicts[i]);
      if (!move) return std::unexpected(move.error());
      if (!*move) continue;
      for (std::size_t j = 0; j < conflicts.size(); ++j) {
        const Conflict& other = conflicts[j];
        const std::string& other_path = other.ours ? other.ours_path : other.theirs ? other.theirs_path : other.path;
        if (j != i && other_path == (*move)->to) (*move)->conflict_at_to = j;
      }
      if ((*move)->conflict_at_to) settled_with_move[*(*move)->conflict_at_to] = true;
      moves[i] = std::move(*move);
    }
    for (std::size_t i = 0; i < conflicts.size(); ++i) {
      const Conflict& c = conflicts[i];
      // A conflict claimed by another page's move is skipped, unless it is also the starting point
      // of a move of its own.
      if (settled_with_move[i] && !moves[i]) continue;
      MergeResolution resolution;
      if (moves[i]) {
        auto settled = settle_move(sides, index.get(), c, *moves[i]);
        if (!settled) return std::unexpected(settled.error());
        resolution = std::move(*settled);
      } else {
        auto p = pick_newer_side(sides, c.path, c);
        if (!p) return std::unexpected(p.error());
        // The index is addressed with the raw path. The lossy one may differ from it for names
        // that are not UTF-8 and would then not match.
        const std::string raw_path = c.ours ? c.ours_path : c.theirs ? c.theirs_path : c.path;
        if (int rc = git_index_conflict_remove(index.get(), raw_path.c_str()); rc < 0)
          return std::unexpected(BundleError::last_git(rc));
        // When a deletion wins nothing is added, so removing the conflict also removes the file
        // from the merged tree.
        if (p->kept != nullptr)
          if (int rc = add_stage_zero(index.get(), *p->kept); rc < 0)
            return std::unexpected(BundleError::last_git(rc));
        resolution = std::move(p->resolution);
      }
      if (!is_vault_internal(resolution.path)) resolutions.push_back(std::move(resolution));
    }
  }

  git_oid tree_id;
  // libgit2 refuses to write a tree from an index that still has conflicts, so each of them must
  // have been settled by now.
  if (int rc = git_index_write_tree_to(&tree_id, index.get(), repo); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git_tree* raw_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_tree, repo, &tree_id); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_tree> tree(raw_tree);
  git::Ptr<git_signature> sig;
  if (int rc = git::fixed_signature(sig); rc < 0) return std::unexpected(BundleError::last_git(rc));
  const std::string message = merge_commit_message(resolutions);
  // The local tip has to come first. libgit2 rejects the commit if the branch's current tip is not
  // its first parent, and the "local" in the trailers is later read as the first parent.
  const git_commit* parents[2] = {local.get(), theirs->get()};
  git_oid merge_id;
  if (int rc = git_commit_create(&merge_id, repo, branch.c_str(), sig.get(), sig.get(), nullptr,
                                 message.c_str(), tree.get(), 2, parents);
      rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  if (auto r = checkout_preserving_internals(repo, merge_id, git_commit_id(local.get())); !r) {
    // The merge commit stays unreferenced; the branch goes back to the local tip, so the
    // half-done checkout is never taken for a change of this device.
    git_reference* raw_back = nullptr;
    if (git_reference_create(&raw_back, repo, branch.c_str(), git_commit_id(local.get()), 1,
                             "sync: checkout failed, branch put back") == 0)
      git_reference_free(raw_back);
    return std::unexpected(r.error());
  }
  return resolutions;
}

// A commit counts as descending from itself here. libgit2's own check says no for equal ids, hence
// the separate comparison.
BundleResult<bool> descends_from(git_repository* repo, const git_oid& commit,
                                 const git_oid& ancestor) {
  if (git_oid_equal(&commit, &ancestor)) return true;
  int rc = git_graph_descendant_of(repo, &commit, &ancestor);
  if (rc < 0) return std::unexpected(BundleError::last_git(rc));
  return rc == 1;
}

// Without an old head, or when the head has not moved, the result is empty. Otherwise each new
// two-parent merge with trailers is read from this device's view, which may be the reverse of the
// view of the device that made it.
BundleResult<std::vector<MergeResolution>> collect_incoming_resolutions(
    git_repository* repo, const std::optional<git_oid>& old_head, const git_oid& new_head) {
  std::vector<MergeResolution> out;
  if (!old_head || git_oid_equal(&*old_head, &new_head)) return out;
  git_revwalk* raw_walk = nullptr;
  if (int rc = git_revwalk_new(&raw_walk, repo); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_revwalk> walk(raw_walk);
  // Reversed topological order visits parents before children, which gives the oldest-first
  // result. Hiding the old head leaves out merges this device already had in its history.
  int rc = git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE);
  if (rc == 0) rc = git_revwalk_push(walk.get(), &new_head);
  if (rc == 0) rc = git_revwalk_hide(walk.get(), &*old_head);
  if (rc < 0) return std::unexpected(BundleError::last_git(rc));
  git_oid id;
  while ((rc = git_revwalk_next(&id, walk.get())) == 0) {
    auto commit = lookup_commit(repo, id);
    if (!commit) return std::unexpected(commit.error());
    if (git_commit_parentcount(commit->get()) != 2) continue;
    const char* msg = git_commit_message(commit->get());
    if (msg == nullptr || !is_valid_utf8(msg)) continue;
    auto trailers = parse_resolution_trailers(msg);
    if (trailers.empty()) continue;
    auto first = descends_from(repo, *git_commit_parent_id(commit->get(), 0), *old_head);
    if (!first) return std::unexpected(first.error());
    auto second = descends_from(repo, *git_commit_parent_id(commit->get(), 1), *old_head);
    if (!second) return std::unexpected(second.error());
    // Filled when ancestry gives no answer, which is the same condition under which the loop below
    // reads it.
    std::optional<PageHolders> holders;
    if (*first == *second) {
      // Ancestry does not tell: this device's side is the parent holding the version it stood
      // on, which is how a device that fast-forwarded past its own commit finds it again.
      auto read = page_holders(repo, *old_head, commit->get());
      if (!read) return std::unexpected(read.error());
      holders = std::move(*read);
    }
    for (ResolutionTrailer& t : trailers) {
      std::optional<bool> mine_is_first;
      // Ancestry decides for the whole merge at once, while the tree comparison decides per path,
      // so two pages of one merge may end up on different sides.
      if (*first != *second) mine_is_first = *first;
      else mine_is_first = holders->side_holding_old(t.path);
      // The merging device's tip is the first parent, so a trailer saying "local" kept the first
      // parent's version.
      const bool kept_is_first = !t.incoming_kept;
      // An undecided side gives false. If this device is the second parent and the trailer says
      // "local", kept_is_first is true and *mine_is_first false, so its version lost; with
      // "incoming" both are false and it won.
      const bool mine_lost = mine_is_first && kept_is_first != *mine_is_first;
      out.push_back({std::move(t.path), std::move(t.title), std::move(t.kept_updated_at),
                     std::move(t.lost_updated_at), mine_lost});
    }
  }
  if (rc != GIT_ITEROVER) return std::unexpected(BundleError::last_git(rc));
  return out;
}

}  // namespace sorvel::core

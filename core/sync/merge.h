#pragma once
// Merging a pulled history into the local one: each page both sides changed in conflicting
// ways is settled by the newest edit (front-matter `updated_at`, ties to the incoming side),
// and every decision is recorded as a "Sorvel-Resolved:" trailer of the two-parent merge
// commit so that other devices can read it back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/bundle_error.h"
#include "core/util/time.h"

struct git_repository;
struct git_oid;
struct git_index_entry;
struct git_commit;

namespace sorvel::core {

struct MergeResolution {
  std::string path;
  std::string title;            // of the kept version (of the lost one when the kept side deleted)
  std::string kept_updated_at;  // RFC 3339 with +00:00, empty when that version had none
  std::string lost_updated_at;
  bool mine_lost = false;
  friend bool operator==(const MergeResolution&, const MergeResolution&) = default;
};

struct ResolutionTrailer {
  bool incoming_kept = false;  // "incoming" (else "local")
  std::string kept_updated_at;
  std::string lost_updated_at;
  std::string path;
  std::string title;
};

// Time, time text and title of one side's version of a path (see pick_newer_side).
struct PageVersionFacts {
  UtcTime time;
  std::string time_text;
  std::string title;
};
PageVersionFacts page_version_facts(git_repository* repo, std::string_view path,
                                    const git_index_entry* entry, const ::git_commit* commit);

// Merges `incoming` into HEAD's branch and checks the result out. Histories that share no
// commit (a history reset on one side) are merged from `assumed_base`'s pages when it is given
// and the repository holds it, else from no page at all; both histories stay either way.
// A side without a file it had at the base dates from its commit that removed the file. A page
// one side moved while the other edited it in place is settled once: the newer version stays
// where it lies and the other path goes. Files under ".sorvel/" are settled but never reported.
BundleResult<std::vector<MergeResolution>> merge_incoming(git_repository* repo,
                                                          const git_oid& incoming,
                                                          const git_oid* assumed_base = nullptr);

std::string merge_commit_message(const std::vector<MergeResolution>& resolutions);
std::vector<ResolutionTrailer> parse_resolution_trailers(std::string_view message);

// The resolutions of the merge commits between `old_head` (exclusive) and `new_head`, oldest
// first. This device's side of a merge is the one parent that descends from `old_head`; when
// both or neither do, the one parent whose tree holds at the page's path what `old_head` holds
// (the same id, or nothing in both). `mine_lost` is true when the other side was kept, false
// when no one parent is this device's.
BundleResult<std::vector<MergeResolution>> collect_incoming_resolutions(
    git_repository* repo, const std::optional<git_oid>& old_head, const git_oid& new_head);

BundleResult<bool> descends_from(git_repository* repo, const git_oid& commit,
                                 const git_oid& ancestor);

}  // namespace sorvel::core

#pragma once
// Carrying out a consolidation plan: per domain group, the text of the pages that hold its
// blocks goes into one page of the target folder (created, or appended to the page titled with
// the domain), its blocks sealed again; source pages left with nothing but secret blocks are
// deleted, and source folders left empty removed. Test mode writes into "_consolidate-test"
// (cleared first), may stop after the first groups and deletes nothing.
//
// Nothing is deleted that this run did not copy into a written page, and nothing that changed
// after it was copied; links are never followed out of a folder being cleared or swept.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/page_files.h"
#include "app/utilities/consolidate_plan.h"

namespace sorvel {

inline constexpr std::string_view kConsolidateTestFolder = "_consolidate-test";

struct ConsolidateResult {
  std::uint64_t pages_created = 0;
  std::uint64_t pages_merged = 0;
  std::uint64_t secrets_moved = 0;
  std::uint64_t source_pages_deleted = 0;  // by the closing sweep only
  std::vector<std::string> source_folders_deleted;
  std::vector<std::string> folders_created;
};
std::string consolidate_result_json(const ConsolidateResult& r);

struct ConsolidateProgress {
  std::uint64_t current = 0;  // 1-based; the closing event has current == total
  std::uint64_t total = 0;
  std::string current_domain;  // "Done" in the closing event
  std::uint64_t pages_created = 0;  // so far, before the current group
  std::uint64_t secrets_moved = 0;
};
std::string consolidate_progress_json(const ConsolidateProgress& p);

struct ConsolidateRequest {
  std::string target_folder;  // empty: "credentials"
  std::vector<std::string> source_folders;
  bool test_mode = false;
  std::uint64_t test_limit = 0;  // test mode: the first groups only; 0 = all
};

struct ConsolidateHooks {
  std::function<void(const ConsolidateProgress&)> progress;
  std::function<void(const std::vector<Page>&)> index_pages;   // pages written, as stored
  std::function<void(std::string_view page_id)> unindex_page;  // pages deleted
  // A source page judged removable, on its read under the page's and the tree's locks, right
  // before its removal (a test's window for a program that saves the page then).
  std::function<void(const std::string& page_path)> before_removal;
};

core::PageResult<ConsolidateResult> run_consolidation(const std::filesystem::path& root,
                                                      std::span<const std::uint8_t> master_key,
                                                      const std::vector<ConsolidateGroup>& groups,
                                                      const ConsolidateRequest& request,
                                                      const ConsolidateHooks& hooks = {});

// Whether the text holds anything but secret blocks, blank lines, "fav:" lines and lines
// beginning "Imported from".
bool has_non_secret_content(std::string_view text);

struct DomainPage {
  std::string path;  // vault-relative
  std::string body;  // as stored
};
// The page of `folder`'s own files whose title equals the domain, letter case ignored.
std::optional<DomainPage> find_domain_page(const std::filesystem::path& root, std::string_view folder,
                                           std::string_view domain);

}  // namespace sorvel

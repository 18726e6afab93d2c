#pragma once
// Credentials that look like one account stored twice: closed secret blocks whose labels are
// alike, whose sites have one host, or that share a user name under somewhat alike labels. Only
// the first entry of a forming group is compared, so the grouping is not transitive. The
// generator's password history takes no part.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/page_files.h"

namespace sorvel {

struct DuplicateEntry {
  std::string page_title;
  std::string page_path;
  std::string label;
  std::optional<std::string> username;  // username, else user, else email
  std::optional<std::string> url;       // url, else site, else domain
};

struct DuplicateGroup {
  std::string key;  // the first entry's label
  std::vector<DuplicateEntry> entries;
};

// Jaro–Winkler over Unicode scalar values: two empty texts are 1, one empty text 0.
double jaro_winkler(std::string_view a, std::string_view b);

// A site's host: lower-cased, without scheme, user, port, path, query, fragment and a leading
// "www."; empty when nothing is left.
std::string site_host(std::string_view site);

// One entry per closed block of every page holding ":::secret[" (the password history left
// out), its blocks opened.
std::vector<DuplicateEntry> collect_duplicate_candidates(const std::vector<Page>& pages,
                                                         std::span<const std::uint8_t> master_key);
std::vector<DuplicateGroup> group_duplicates(std::vector<DuplicateEntry> entries);
std::string duplicate_report_json(const std::vector<DuplicateGroup>& groups);

}  // namespace sorvel

#pragma once
// The file names that one run of page creations (an import) took, by folder and first name:
// a later page of the same first name (same title, same second) starts its free-name search
// after the numbers the run took itself instead of testing each of them again, so a run of
// many pages of one title tests about one name per page. Every candidate is still tested in
// the folder before it is used. One run, one thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/pages/page_files.h"

namespace sorvel {

class PageNameRecord {
 public:
  // The first number to try for `name` in `dir` (0 for the name itself, then 2, 3, ...).
  std::uint32_t first_untried(const std::filesystem::path& dir, const std::string& name) const;
  void took(const std::filesystem::path& dir, const std::string& name, std::uint32_t number);

 private:
  std::unordered_map<std::string, std::uint32_t> next_;  // folder "/" first name -> number
};

// free_page_name from the first number the run has not taken; the name chosen is recorded.
PageResult<std::string> free_page_name(const std::filesystem::path& dir, const std::string& name,
                                       PageNameRecord& taken);

}  // namespace sorvel

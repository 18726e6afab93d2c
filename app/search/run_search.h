#pragma once
// Searching the vault's index: what the user typed becomes an engine query over titles, tags,
// secret labels and contents, restricted to a scope; the best documents come back as hits with
// a snippet of the page text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/search/search_error.h"

namespace sorvel {

struct SearchEngine;

struct SearchScope {
  enum class Kind { All, Folder, SecretsOnly };
  Kind kind = Kind::All;
  std::string folder;  // Folder only

  static SearchScope all() { return {}; }
  static SearchScope secrets_only() { return {Kind::SecretsOnly, {}}; }
  static SearchScope in_folder(std::string name) { return {Kind::Folder, std::move(name)}; }
};

struct SearchHit {
  std::string page_id;
  std::string title;
  std::string snippet;
  std::string folder;
  std::string path;
  float score = 0;
  // {"page_id","title","snippet","folder","path","score"} in this order; the score in its
  // shortest 32-bit form, or null when it is not finite.
  std::string to_json() const;
};

// The list of hits as a JSON array, best first.
std::string hits_json(const std::vector<SearchHit>& hits);

// At most `limit` hits (limit of at least 1), best first. Callers hold the SearchState lock.
SearchResult<std::vector<SearchHit>> run_search(const SearchEngine& engine, std::string_view query,
                                                const SearchScope& scope, std::size_t limit);

}  // namespace sorvel

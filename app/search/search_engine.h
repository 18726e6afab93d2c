#pragma once
// The vault's full-text index: its eight-field schema and the open index with its reader.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/search/search_error.h"
#include "quernix/index/index.h"
#include "quernix/reader/index_reader.h"
#include "quernix/schema/schema.h"

namespace sorvel {

struct SearchFields {
  quernix::Field page_id, title, content, tags, secret_labels, folder, path, has_secrets;
};

// The schema every vault index is created with (field ids 0 to 7 in this order).
quernix::Schema search_schema();
SearchFields search_fields(const quernix::Schema& schema);

struct SearchEngine {
  quernix::Index index;
  quernix::IndexReader reader;
  SearchFields fields;
  std::filesystem::path dir;         // the index folder
  std::filesystem::path vault_root;  // the vault whose pages it holds; empty when opened bare
  // Set when a reload that the reader started by itself (a commit seen in meta.json) found the
  // index's files damaged: its searches still answer from the files it had.
  std::shared_ptr<std::atomic<bool>> reload_found_damage =
      std::make_shared<std::atomic<bool>>(false);
};

// Opens the index in `dir`, creating the folder (0700) and an empty index when it holds no
// "meta.json". Never deletes anything: whether to rebuild is the caller's decision.
SearchResult<SearchEngine> open_search_engine(const std::filesystem::path& dir);

// Whether the engine's files were found damaged since it opened: by a reload the reader started
// by itself, or by another program changing a file it maps or read (one stat a file in use).
// The latter is logged once and then stays found.
bool index_found_damaged(const SearchEngine& engine);

// Whether an engine failure means the index files are damaged (unreadable metadata or segment
// files, missing files), as opposed to a folder that cannot be reached, a permission or a lock
// held by another process, which deleting the index would not cure.
bool is_index_damage(const quernix::QuernixError& error);

// The `path` of every document the searcher's index holds (deleted ones left out), sorted and
// each once, read from the term dictionaries: no stored document is opened.
struct IndexedPaths {
  std::vector<char> text;               // the paths, one after the other
  std::vector<std::string_view> paths;  // into `text`, whose buffer a move keeps
  IndexedPaths() = default;
  IndexedPaths(IndexedPaths&&) = default;
  IndexedPaths(const IndexedPaths&) = delete;
  IndexedPaths& operator=(const IndexedPaths&) = delete;
};
SearchResult<IndexedPaths> indexed_paths(const quernix::Searcher& searcher, quernix::Field path);

// SearchError::Index with `prefix` and the engine's message, marked damaged when the engine
// failure is damage.
SearchError index_failure(std::string_view prefix, const quernix::QuernixError& error);

}  // namespace sorvel

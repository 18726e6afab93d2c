#pragma once
// The vault's full-text index: its eight-field schema and the open index with its reader.

#include <filesystem>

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
};

// Opens the index in `dir`, creating the folder (0700) and an empty index when it holds no
// "meta.json". Never deletes anything: whether to rebuild is the caller's decision.
SearchResult<SearchEngine> open_search_engine(const std::filesystem::path& dir);

// Whether an engine failure means the index files are damaged (unreadable metadata or segment
// files, missing files), as opposed to a folder that cannot be reached, a permission or a lock
// held by another process, which deleting the index would not cure.
bool is_index_damage(const quernix::QuernixError& error);

}  // namespace sorvel

#pragma once

// The handle of one search index: its managed directory, schema, settings, the two tokenizer
// registries (indexed text and fast-field text), the executor and the registry of live segment
// records. Copies share everything.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/directory/managed_directory.h"
#include "quernix/index/executor.h"
#include "quernix/index/index_meta.h"
#include "quernix/schema/schema.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

class Segment;
class IndexWriter;
class SegmentReaderCache;

class IndexBuilder {
 public:
  IndexBuilder();
  IndexBuilder& schema(Schema s);
  IndexBuilder& settings(IndexSettings s);
  IndexBuilder& tokenizers(TokenizerManager t);
  IndexBuilder& fast_field_tokenizers(TokenizerManager t);

  // IndexBuilderMissingArgument "schema" without one.
  Result<Schema> require_schema() const;
  // The sort field, when set, must be a field of the schema with a fast column.
  Result<void> validate_sort_field() const;

  const IndexSettings& index_settings() const { return settings_; }
  const TokenizerManager& tokenizer_manager() const { return tokenizers_; }
  const TokenizerManager& fast_field_tokenizer_manager() const { return fast_field_tokenizers_; }

 private:
  std::optional<Schema> schema_;
  IndexSettings settings_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
};

class Index {
 public:
  // Creates a new index in an existing folder: IndexAlreadyExists when it holds "meta.json";
  // nothing is written unless the builder passes its checks.
  static Result<Index> create_at_path(const IndexBuilder& builder, const std::filesystem::path& path);
  static Result<Index> open_at_path(const std::filesystem::path& path);
  static Index create_from_metas(ManagedDirectory directory, const IndexMeta& meta,
                                 SegmentMetaInventory inventory);

  // Opens the index's only writer (quernix/indexer/index_writer.h).
  Result<IndexWriter> writer() const;

  // A new segment: a random id, max_doc 0, no deletes, the temporary doc store flag set,
  // registered in the inventory.
  Segment new_segment() const;
  Segment segment(SegmentMeta meta) const;

  // The committed segments, registered in this handle's inventory.
  Result<std::vector<SegmentMeta>> searchable_segment_metas() const;
  Result<IndexMeta> load_metas() const;

  const IndexSettings& settings() const { return settings_; }
  const Schema& schema() const { return schema_; }
  const ManagedDirectory& directory() const { return *directory_; }
  const TokenizerManager& tokenizers() const { return tokenizers_; }
  const TokenizerManager& fast_field_tokenizers() const { return fast_field_tokenizers_; }
  void set_tokenizers(TokenizerManager t) { tokenizers_ = std::move(t); }
  void set_fast_field_tokenizers(TokenizerManager t) { fast_field_tokenizers_ = std::move(t); }
  const std::shared_ptr<Executor>& executor() const { return executor_; }
  const SegmentMetaInventory& inventory() const { return inventory_; }
  // The segment readers open for this index, shared by copies of it (reader/segment_reader_cache.h).
  SegmentReaderCache& segment_readers() const { return *segment_readers_; }

 private:
  Index() = default;
  IndexSettings settings_;
  std::shared_ptr<const ManagedDirectory> directory_;
  Schema schema_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
  std::shared_ptr<Executor> executor_;
  SegmentMetaInventory inventory_;
  std::shared_ptr<SegmentReaderCache> segment_readers_;
};

// Writes the meta.json of a new index (no segments, opstamp 0) and syncs the directory.
Result<void> save_new_metas(const Schema& schema, const IndexSettings& settings, const Directory& directory);

}  // namespace quernix

/*
 * Creates and opens an index in a folder and assembles the handle that the rest of the program
 * works with. Both paths open the folder, wrap it in a managed directory and end in
 * create_from_metas, which fills in the defaults; creation first validates the builder and writes
 * an empty meta.json. Later reads of the committed state go back to meta.json through load_metas
 * and register the segments found in the handle's inventory.
 */
#include "quernix/index/index.h"

#include "quernix/directory/mmap_directory.h"
#include "quernix/index/segment.h"
#include "quernix/reader/segment_reader_cache.h"

namespace quernix {
namespace {

QuernixError invalid_argument(std::string text) {
  return QuernixError::with_text(QuernixError::Kind::InvalidArgument, std::move(text));
}

Result<std::unique_ptr<Directory>> open_folder(const std::filesystem::path& path) {
  auto dir = MmapDirectory::open(path);
  if (!dir) return std::unexpected(QuernixError::from(dir.error()));
  return std::unique_ptr<Directory>(std::make_unique<MmapDirectory>(std::move(*dir)));
}

}  // namespace

IndexBuilder::IndexBuilder()
    : tokenizers_(TokenizerManager::make_default()),
      fast_field_tokenizers_(TokenizerManager::make_default()) {}

IndexBuilder& IndexBuilder::schema(Schema s) {
  schema_ = std::move(s);
  return *this;
}
IndexBuilder& IndexBuilder::settings(IndexSettings s) {
  settings_ = std::move(s);
  return *this;
}
IndexBuilder& IndexBuilder::tokenizers(TokenizerManager t) {
  tokenizers_ = std::move(t);
  return *this;
}
IndexBuilder& IndexBuilder::fast_field_tokenizers(TokenizerManager t) {
  fast_field_tokenizers_ = std::move(t);
  return *this;
}

Result<Schema> IndexBuilder::require_schema() const {
  if (!schema_)
    return std::unexpected(
        QuernixError::with_text(QuernixError::Kind::IndexBuilderMissingArgument, "schema"));
  return *schema_;
}

// A builder without a schema fails here even when no sort field is set. create_at_path calls this
// before require_schema, so there a missing schema is reported as InvalidArgument.
Result<void> IndexBuilder::validate_sort_field() const {
  if (!schema_) return std::unexpected(invalid_argument("no schema passed"));
  if (!settings_.sort_by_field) return {};
  const std::string& name = settings_.sort_by_field->field;
  auto field = schema_->get_field(name);
  if (!field)
    return std::unexpected(invalid_argument("Field to sort index " + name + " not found in schema"));
  if (!schema_->field_entry(*field).is_fast())
    return std::unexpected(invalid_argument(
        "Field " + name +
        " is no fast field. Field needs to be a single value fast field to be used to sort an index"));
  return {};
}

Result<void> save_new_metas(const Schema& schema, const IndexSettings& settings, const Directory& directory) {
  IndexMeta meta;
  meta.index_settings = settings;
  meta.schema = schema;
  return save_metas(meta, directory);
}

Result<Index> Index::create_at_path(const IndexBuilder& builder, const std::filesystem::path& path) {
  auto dir = open_folder(path);
  if (!dir) return std::unexpected(dir.error());
  auto exists = (*dir)->exists(std::filesystem::path(kMetaFilepath));
  if (!exists) return std::unexpected(QuernixError::from(exists.error()));
  // This check and the next one return before the folder is wrapped, so a refused creation does
  // not reach the write of meta.json.
  if (*exists) return std::unexpected(QuernixError::simple(QuernixError::Kind::IndexAlreadyExists));
  if (auto valid = builder.validate_sort_field(); !valid) return std::unexpected(valid.error());
  auto managed = ManagedDirectory::wrap(std::move(*dir));
  if (!managed) return std::unexpected(managed.error());
  auto schema = builder.require_schema();
  if (!schema) return std::unexpected(schema.error());
  if (auto saved = save_new_metas(*schema, builder.index_settings(), *managed); !saved)
    return std::unexpected(saved.error());
  IndexMeta meta;
  meta.index_settings = builder.index_settings();
  meta.schema = *schema;
  Index index = create_from_metas(std::move(*managed), meta, SegmentMetaInventory());
  // create_from_metas installs the default tokenizers, so the builder's registries must be
  // assigned after it; the other order would lose them.
  index.tokenizers_ = builder.tokenizer_manager();
  index.fast_field_tokenizers_ = builder.fast_field_tokenizer_manager();
  return index;
}

// Tokenizers are not part of meta.json, so an opened index starts with the default registries;
// custom ones must be put in with the setters.
Result<Index> Index::open_at_path(const std::filesystem::path& path) {
  auto dir = open_folder(path);
  if (!dir) return std::unexpected(dir.error());
  auto managed = ManagedDirectory::wrap(std::move(*dir));
  if (!managed) return std::unexpected(managed.error());
  // The same inventory goes to load_metas and into the handle, so that segments are registered in
  // the list the index later consults.
  SegmentMetaInventory inventory;
  auto meta = quernix::load_metas(*managed, inventory);
  if (!meta) return std::unexpected(meta.error());
  return create_from_metas(std::move(*managed), *meta, inventory);
}

Index Index::create_from_metas(ManagedDirectory directory, const IndexMeta& meta,
                               SegmentMetaInventory inventory) {
  Index index;
  index.settings_ = meta.index_settings;
  index.directory_ = std::make_shared<const ManagedDirectory>(std::move(directory));
  index.schema_ = meta.schema;
  index.tokenizers_ = TokenizerManager::make_default();
  index.fast_field_tokenizers_ = TokenizerManager::make_default();
  // A single-thread executor holds no pool, so a new handle starts no threads for it.
  index.executor_ = std::make_shared<Executor>(Executor::single_thread());
  index.inventory_ = std::move(inventory);
  index.segment_readers_ = std::make_shared<SegmentReaderCache>();
  return index;
}

Segment Index::new_segment() const {
  InnerSegmentMeta inner;
  inner.segment_id = SegmentId::generate();
  // The flag sits behind a shared pointer, so copies of the record see one value, and it is atomic
  // because they may be used from different threads.
  inner.include_temp_doc_store = std::make_shared<std::atomic<bool>>(true);
  return Segment(*this, inventory_.track(std::move(inner)));
}

Segment Index::segment(SegmentMeta meta) const { return Segment(*this, std::move(meta)); }

Result<IndexMeta> Index::load_metas() const { return quernix::load_metas(*directory_, inventory_); }

// Each call reads meta.json again, so it sees commits made since the handle was opened. The
// segments come back as newly tracked records, even for ids that were loaded before.
Result<std::vector<SegmentMeta>> Index::searchable_segment_metas() const {
  auto meta = load_metas();
  if (!meta) return std::unexpected(meta.error());
  return std::move(meta->segments);
}

}  // namespace quernix

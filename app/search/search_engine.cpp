/*
 * Declares the index's schema, opens or creates the index on disk, and separates engine failures
 * that mean damaged files from the rest. open_search_engine goes by what the folder holds, then
 * ties the index, its reader and the field ids together in one SearchEngine. Damage found later
 * travels through a flag shared with the reader's reload callback: the callback sets it, and
 * index_found_damaged reads it or sets it itself. indexed_paths stands apart and lists the live
 * paths from the term dictionaries.
 */
#include "app/search/search_engine.h"

#include <algorithm>
#include <system_error>

#include "app/search/search_state.h"
#include "core/util/log.h"
#include "quernix/directory/mmap_directory.h"
#include "quernix/reader/alive_bitset.h"
#include "quernix/reader/inverted_index_reader.h"
#include "quernix/termdict/termdict.h"

namespace sorvel {
namespace fs = std::filesystem;
using quernix::QuernixError;

SearchState::SearchState() = default;
SearchState::~SearchState() = default;

std::string SearchError::message() const {
  switch (kind) {
    case Kind::Index: return "index error: " + detail;
    case Kind::QueryParse: return "query parse error: " + detail;
    case Kind::Io: return "I/O error: " + detail;
    case Kind::VaultNotOpen: return "vault not open";
    case Kind::Lock: return "internal lock error";
  }
  // Each Kind returns above, so this is reached only by a value outside the enum.
  return "internal lock error";
}

namespace {

// Positions are what phrase queries need to check word order, so the fields of running text record
// them. The "raw" fields keep a whole value as one term and do without; indexed_paths relies on
// this when it takes each term of the path field as a complete path.
quernix::FieldEntry search_engine_text_field(std::string name, std::string tokenizer,
                                             bool positions) {
  quernix::TextOptions options;
  options.indexing = quernix::TextFieldIndexing{
      positions ? quernix::RecordOption::Position : quernix::RecordOption::Basic, true,
      std::move(tokenizer)};
  options.stored = true;
  return {std::move(name), quernix::FieldType::str(std::move(options))};
}

bool io_kind_is_damage(quernix::IoErrorKind kind) {
  using K = quernix::IoErrorKind;
  return kind == K::NotFound || kind == K::InvalidData || kind == K::UnexpectedEof;
}

// Files of an earlier index without its meta.json: what they held is lost to the engine, and a
// fresh empty index over them would hide that the pages must be indexed again.
bool holds_orphaned_index_files(const fs::path& dir) {
  // A folder that cannot be listed ends the loop at once and counts as holding nothing. Names that
  // start with a dot are passed over, so a leftover hidden file alone does not make the folder
  // look like a lost index.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (!it->path().filename().string().starts_with(".")) return true;
  return false;
}

}  // namespace

// The order of these calls fixes the field ids. Moving a field would make the ids point at other
// fields in an index already on disk, because open_search_engine takes them from this schema and
// not from the opened index.
quernix::Schema search_schema() {
  quernix::SchemaBuilder b;
  b.add_field(search_engine_text_field("page_id", "raw", false));
  b.add_field(search_engine_text_field("title", "default", true));
  b.add_field(search_engine_text_field("content", "default", true));
  b.add_field(search_engine_text_field("tags", "default", true));
  b.add_field(search_engine_text_field("secret_labels", "default", true));
  b.add_field(search_engine_text_field("folder", "raw", false));
  b.add_field(search_engine_text_field("path", "raw", false));
  b.add_field(search_engine_text_field("has_secrets", "raw", false));
  return std::move(b).build();
}

SearchFields search_fields(const quernix::Schema& schema) {
  // The field ids are those of the schema declared above, whatever an older index recorded.
  auto get = [&](std::string_view name) { return schema.field_by_name(name).value_or(0); };
  // The names must match those in search_schema: an unknown one resolves to id 0, which is
  // page_id.
  return {get("page_id"), get("title"), get("content"), get("tags"), get("secret_labels"),
          get("folder"),  get("path"),  get("has_secrets")};
}

SearchError index_failure(std::string_view prefix, const QuernixError& e) {
  SearchError error = SearchError::index(std::string(prefix) + e.message());
  error.damaged = is_index_damage(e);
  return error;
}

SearchResult<IndexedPaths> indexed_paths(const quernix::Searcher& searcher, quernix::Field path) {
  IndexedPaths out;
  // Offsets are kept because `text` may reallocate while it grows, which would leave views into it
  // dangling. The views are made after the last segment, once the buffer has its final size.
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // in `text`, as it grows
  bool sorted = true;
  for (const auto& segment : searcher.segment_readers()) {
    auto terms = segment.inverted_index(path);
    if (!terms) return std::unexpected(index_failure("failed to read paths: ", terms.error()));
    const quernix::AliveBitSet* alive = segment.alive_bitset();
    quernix::TermStreamer stream = (*terms)->terms().range().into_stream();
    // Each segment's terms come in order: the paths stay sorted while one segment holds them.
    sorted = sorted && spans.empty();
    while (stream.advance()) {
      // Without an alive set the segment has no deletions, so its terms count without reading any
      // postings. Otherwise a term can outlast its documents, and its postings are read block by
      // block until one live document turns up.
      bool held = alive == nullptr;
      if (!held) {
        auto postings = (*terms)->read_block_postings_from_terminfo(stream.value(),
                                                                    quernix::RecordOption::Basic);
        if (!postings)
          return std::unexpected(index_failure("failed to read paths: ",
                                               QuernixError::from_io_error(postings.error())));
        for (; !held && !postings->docs().empty(); postings->advance())
          for (quernix::DocId d : postings->docs())
            if (alive->is_alive(d)) held = true;
        // The loop also stops when a read fails, which looks the same as running out of documents.
        // Without this check a path could be left out silently.
        if (postings->error())
          return std::unexpected(index_failure("failed to read paths: ",
                                               QuernixError::from_io_error(*postings->error())));
      }
      if (!held) continue;
      spans.emplace_back(out.text.size(), stream.key().size());
      out.text.insert(out.text.end(), stream.key().begin(), stream.key().end());
    }
    if (stream.error())
      return std::unexpected(
          index_failure("failed to read paths: ", QuernixError::from_io_error(*stream.error())));
  }
  out.paths.reserve(spans.size());
  for (const auto& [at, size] : spans) out.paths.emplace_back(out.text.data() + at, size);
  // With paths from one segment this step is skipped. Once a later segment follows collected
  // paths, two ordered runs such as a, c and b, c stand one after the other; sorting gives a, b,
  // c, c, and unique, which drops only neighbours, leaves a, b, c.
  if (!sorted) {
    std::sort(out.paths.begin(), out.paths.end());
    out.paths.erase(std::unique(out.paths.begin(), out.paths.end()), out.paths.end());
  }
  return out;
}

bool is_index_damage(const QuernixError& e) {
  using K = QuernixError::Kind;
  switch (e.kind) {
    case K::DataCorruption:
    case K::DeserializeError:
    case K::IncompatibleIndex:
      return true;
    case K::IoError:
      return e.io_error && io_kind_is_damage(e.io_error->kind());
    case K::OpenReadError:
      // Without the inner error the cause is unknown, and an unknown cause is not reported as
      // damage.
      if (!e.open_read) return false;
      switch (e.open_read->kind) {
        case quernix::OpenReadError::Kind::FileDoesNotExist:
        case quernix::OpenReadError::Kind::IncompatibleIndex:
          return true;
        case quernix::OpenReadError::Kind::IoError:
          return e.open_read->io_error && io_kind_is_damage(e.open_read->io_error->kind());
      }
      return false;
    default:
      return false;
  }
}

SearchResult<SearchEngine> open_search_engine(const fs::path& dir) {
  if (auto made = quernix::MmapDirectory::create_index_folder(dir); !made)
    return std::unexpected(SearchError::io(made.error().message()));
  std::error_code ec;

  quernix::Schema schema = search_schema();
  std::optional<quernix::Index> index;
  // A folder with meta.json is opened as it is, one with only other index files is reported as
  // damaged, and one with nothing but hidden files gets a new index.
  if (fs::exists(dir / "meta.json", ec)) {
    auto opened = quernix::Index::open_at_path(dir);
    if (!opened) return std::unexpected(index_failure("failed to open index: ", opened.error()));
    index = std::move(*opened);
  } else if (holds_orphaned_index_files(dir)) {
    SearchError error = SearchError::index("failed to open index: meta.json is missing beside the index's files");
    error.damaged = true;
    return std::unexpected(error);
  } else {
    quernix::IndexBuilder builder;
    builder.schema(schema);
    auto created = quernix::Index::create_at_path(builder, dir);
    if (!created)
      return std::unexpected(index_failure("failed to create index: ", created.error()));
    index = std::move(*created);
  }
  // The callback holds its own share of the flag, so the flag stays valid after this function
  // returns and when the SearchEngine is moved. It is atomic because the reader may reload while
  // another thread asks for it.
  auto found_damage = std::make_shared<std::atomic<bool>>(false);
  auto reader = quernix::IndexReaderBuilder(*index)
                    .reload_policy(quernix::ReloadPolicy::OnCommit)
                    .on_watched_reload_failure([found_damage](const QuernixError& e) {
                      if (is_index_damage(e)) found_damage->store(true);
                    })
                    .build();
  if (!reader) return std::unexpected(index_failure("failed to create reader: ", reader.error()));
  // The reader is built from the index before the index is moved from here. The empty braces leave
  // vault_root unset for the caller.
  return SearchEngine{std::move(*index),      std::move(*reader), search_fields(schema), dir, {},
                      std::move(found_damage)};
}

bool index_found_damaged(const SearchEngine& engine) {
  if (engine.reload_found_damage->load()) return true;
  auto changed = engine.index.directory().changed_since_read();
  if (!changed) return false;
  // exchange returns the earlier value, so of several callers that see the change together only
  // the first logs it. Later calls return at the load above and skip the file checks.
  if (!engine.reload_found_damage->exchange(true))
    log::warn("sorvel_lib::commands::search", "Search index file {} was changed by another program",
              changed->filename().string());
  return true;
}

}  // namespace sorvel

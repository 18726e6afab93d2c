#pragma once
// In-memory postings of a segment being indexed. Every occurrence of a term is looked up in the
// segment's term hash map, whose value is the term's recorder record (quernix/indexer/recorder.h);
// at finalisation each field's writer replays its terms in order into the postings serializer.
//
// Term keys are whole term bytes (field, type code, value; JSON terms carry the 4-byte unordered
// path id before the value's type code). A key the map cannot hold whole (over 65,535 bytes)
// is dropped with a warning instead of being cut into another term; so are tokens over
// MAX_TOKEN_LEN and tokens whose positions run backwards or reach 2^31 (documents with such
// pre-tokenized values are refused before indexing: quernix/schema/document_check.h).

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/memory_arena.h"
#include "quernix/indexer/doc_id_mapping.h"
#include "quernix/indexer/postings_serializer.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/term.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

inline constexpr size_t MAX_TOKEN_LEN = 65'530;
inline constexpr uint32_t POSITION_GAP = 1;

// The term hash map (keys and records in its own arena) and the arena of the recorders' lists.
//
// The table is counted at the bucket count chosen from the memory budget, but starts with few
// buckets and doubles as terms arrive: a segment of one page would otherwise fill and later
// scan megabytes of empty buckets. Its terms are sorted before they are written, so the table's
// order never reaches a file; and once it is as large as the chosen count it grows as that
// table would, so the memory estimate, and where segments end, stay the same.
struct IndexingContext {
  static constexpr size_t kInitialBuckets = 1024;
  ArenaHashMap term_index;
  MemoryArena arena;
  size_t counted_buckets;

  // table_size: the bucket count, a power of two.
  explicit IndexingContext(size_t table_size)
      : term_index(ArenaHashMap::with_capacity(std::min(table_size, kInitialBuckets))),
        counted_buckets(table_size) {}
  // Pages of both arenas plus 8 bytes per bucket of the chosen table.
  size_t mem_usage() const {
    const size_t buckets = std::max(counted_buckets, term_index.table().size());
    return term_index.arena().mem_usage() + buckets * sizeof(ArenaHashMap::Bucket);
  }
};

// Per document and field: tokens indexed so far and where the next value starts.
struct FieldPositionState {
  uint32_t num_tokens = 0;
  uint32_t end_position = 0;
};

// One term of the map, as finalisation hands it to serialize.
struct TermEntry {
  std::span<const uint8_t> value;  // the key after its header (and after a JSON path id)
  Field field = 0;
  uint32_t ordered_path_id = 0;  // 0 outside JSON fields
  uint32_t addr = 0;             // the recorder record in the term map's arena
  // The value's first 8 bytes, big-endian and padded with zeros: ordered as the values are
  // wherever two prefixes differ, so sorting mostly compares integers.
  uint64_t prefix = 0;
};

// Every term of the map sorted by field, ordered path id, then value bytes.
// unordered_to_ordered maps the segment's JSON path ids (by first use) to their rank in the byte
// order of the path texts.
std::vector<TermEntry> sorted_term_entries(const IndexingContext& ctx,
                                           std::span<const uint32_t> unordered_to_ordered);

class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;
  // Records one occurrence of the term (its whole bytes) in doc at position.
  virtual void subscribe(uint32_t doc, uint32_t position, std::span<const uint8_t> term,
                         IndexingContext& ctx) = 0;
  // Writes the field's terms, given in sorted order, through the field serializer; with a
  // mapping, documents are renumbered and written in their new order. Stops at the first error.
  virtual IoResult<void> serialize(std::span<const TermEntry> entries,
                                   std::span<const std::string> ordered_paths,
                                   const DocIdMapping* mapping, const IndexingContext& ctx,
                                   FieldPostingsSerializer& serializer) const = 0;
  // Tokenises one text value; term_buffer holds the field's term prefix (header, and for JSON
  // the path id and type code 's') and is restored to it.
  virtual void index_text(uint32_t doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                          FieldPositionState& state) = 0;
  virtual uint64_t total_num_tokens() const = 0;
};

// One writer per schema field, by field id.
class PerFieldPostingsWriter {
 public:
  static PerFieldPostingsWriter for_schema(const Schema& schema);
  PostingsWriter& get_for_field(Field field) { return *writers_[field]; }
  const PostingsWriter& get_for_field(Field field) const { return *writers_[field]; }

 private:
  std::vector<std::unique_ptr<PostingsWriter>> writers_;
};

}  // namespace quernix

#pragma once
// The indexing of a JSON field's object: every leaf becomes a term of the field under its path,
// the path replaced in the term by the segment's 4-byte path id (numbered by first use). Texts
// go through the field's analyzer with one position state per path, so the texts of one path
// in one document follow each other; numbers, bools and dates are single terms at position 0.

#include <cstdint>
#include <unordered_map>

#include "quernix/indexer/postings_writer.h"
#include "quernix/schema/json_path_id.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/term.h"
#include "quernix/schema/value.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

// Position states of one JSON field of one document, by unordered path id.
using JsonPositionsPerPath = std::unordered_map<uint32_t, FieldPositionState>;

// Everything the indexing of one JSON field value writes into.
struct JsonIndexingTarget {
  PostingsWriter& postings_writer;
  Term& term_buffer;  // holds the field's 5-byte header on entry and on exit
  JsonPathWriter& path;
  TextAnalyzer& analyzer;
  IndexingContext& ctx;
  JsonPathIdMap& path_ids;
  JsonPositionsPerPath& positions;
};

// Indexes the object's entries in key order. Facets, byte strings, IP addresses and
// pre-tokenized values are refused before indexing (check_document_against_schema); should one
// arrive anyway it is skipped.
void index_json_object(uint32_t doc, const OwnedValue::Object& object, JsonIndexingTarget& target);

}  // namespace quernix

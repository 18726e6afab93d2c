/*
 * Walks an object recursively and subscribes a term for each leaf it can index, building the terms
 * in the one buffer shared through the target. An object level pushes its key on the path and pops
 * it after the value, while an array adds nothing to the path, so the items of an array share one
 * path id. A text leaf hands the prefix to the postings writer with its token stream; other leaves
 * append eight value bytes.
 */
#include "quernix/indexer/segment_writer_json.h"

namespace quernix {

namespace {

void index_json_value(uint32_t doc, const OwnedValue& value, JsonIndexingTarget& t);

// Cuts the term buffer back to its header and appends the path id and the leaf's type code.
uint32_t start_leaf(JsonIndexingTarget& t, Type type) {
  const uint32_t path_id = t.path_ids.get_or_register(t.path.as_str());
  t.term_buffer.truncate(Term::kHeaderLen);
  // Most significant byte first: path id 258 is appended as 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) t.term_buffer.bytes_mut().push_back(static_cast<uint8_t>(path_id >> shift));
  t.term_buffer.bytes_mut().push_back(static_cast<uint8_t>(type));
  return path_id;
}

void subscribe_leaf(uint32_t doc, JsonIndexingTarget& t, Type type, uint64_t value_bytes) {
  start_leaf(t, type);
  t.term_buffer.append_u64_be(value_bytes);
  t.postings_writer.subscribe(doc, 0, t.term_buffer.serialized(), t.ctx);
}

void index_json_value(uint32_t doc, const OwnedValue& value, JsonIndexingTarget& t) {
  switch (value.kind()) {
    case OwnedValue::Kind::Object:
      index_json_object(doc, *value.as_object(), t);
      return;
    case OwnedValue::Kind::Array:
      for (const OwnedValue& item : *value.as_array()) index_json_value(doc, item, t);
      return;
    case OwnedValue::Kind::Str: {
      const uint32_t path_id = start_leaf(t, Type::Str);
      auto stream = t.analyzer.token_stream(*value.as_str());
      // The lookup creates a fresh position state at the path's first text and finds the same one
      // for later texts.
      t.postings_writer.index_text(doc, *stream, t.term_buffer, t.ctx, t.positions[path_id]);
      return;
    }
    default:
      // Nulls give no term; facets, bytes, IP addresses and pre-tokenized texts are left out.
      if (auto fixed = fixed_width_term_value(value)) subscribe_leaf(doc, t, fixed->first, fixed->second);
      return;
  }
}

}  // namespace

void index_json_object(uint32_t doc, const OwnedValue::Object& object, JsonIndexingTarget& target) {
  for (const auto& [key, value] : object) {
    target.path.push(key);
    index_json_value(doc, value, target);
    target.path.pop();
  }
  target.term_buffer.truncate(Term::kHeaderLen);
}

}  // namespace quernix

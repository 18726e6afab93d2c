/*
 * Collects postings in memory while documents are indexed and later writes them out through the
 * field serializer. A key holds the field, a type byte, for JSON a path id, and the value; the
 * shared term map keeps a recorder for it, whose posting list grows in ctx.arena. After indexing,
 * sorted_term_entries turns the map into ordered entries, and serialize decodes their lists one by
 * one, renumbers documents if there is a mapping, and passes them on. A document's occurrences of
 * a term must arrive together, before the next document's.
 */
#include "quernix/indexer/postings_writer.h"

#include <algorithm>
#include <string>

#include "quernix/columnar/arena_map.h"
#include "quernix/common/log.h"
#include "quernix/indexer/recorder.h"
#include "quernix/schema/document_check.h"

namespace quernix {

namespace {

constexpr std::string_view kPostingsWriterLog = "quernix::postings::postings_writer";

// Keys store ids big-endian so that byte order follows number order: 0, 0, 1, 2 gives 258.
// Widening before the shift keeps a first byte of 0x80 or more out of an int's sign bit.
uint32_t load_u32_be(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// True (with a warning) when the whole key fits the term map; a longer key would be cut.
bool key_fits(size_t len) {
  if (len <= columnar::kMaxArenaKeyLen) return true;
  log::warn(kPostingsWriterLog, "A term exceeding the term size limit (" + std::to_string(len) +
                                    ">" + std::to_string(columnar::kMaxArenaKeyLen) +
                                    ") was dropped.");
  return false;
}

bool valid_type_code(uint8_t code) {
  return std::string_view("suifodhbjp").find(static_cast<char>(code)) != std::string_view::npos;
}

template <class Recorder>
class RecorderPostingsWriter final : public PostingsWriter {
 public:
  void subscribe(uint32_t doc, uint32_t position, std::span<const uint8_t> term,
                 IndexingContext& ctx) override {
    // A term too long for the map is dropped before it is counted, so it doesn't add to the
    // field's token total.
    if (!key_fits(term.size())) return;
    subscribe_hashed(doc, position, term, columnar::arena_key_hash(term), ctx);
  }

  // subscribe for a term that fits the map, with its hash.
  void subscribe_hashed(uint32_t doc, uint32_t position, std::span<const uint8_t> term,
                        uint32_t hash, IndexingContext& ctx) {
    total_num_tokens_ += 1;
    bool created = false;
    MemoryArena& map_arena = ctx.term_index.arena();
    const uint32_t addr = columnar::find_or_insert_hashed(ctx.term_index, map_arena, term, hash,
                                                          Recorder{}, &created);
    // This is a copy of the record; without the store_record at the end, the changes made to it
    // would be lost.
    Recorder r = columnar::load_record<Recorder>(map_arena, addr);
    // A new record has no document to close, so created is tested before current_doc. For
    // documents 4, 4, 7 the first call opens 4, the second just records a position, and the third
    // closes 4 and opens 7. A term's last document stays open, and decode reads the record in that
    // state.
    if (created) {
      r.new_doc(doc, ctx.arena);
    } else if (r.current_doc != doc) {
      r.close_doc(ctx.arena);
      r.new_doc(doc, ctx.arena);
    }
    r.record_position(position, ctx.arena);
    columnar::store_record(map_arena, addr, r);
  }

  IoResult<void> serialize(std::span<const TermEntry> entries, std::span<const std::string>,
                           const DocIdMapping* mapping, const IndexingContext& ctx,
                           FieldPostingsSerializer& serializer) const override {
    Buffers buffers;
    // The terms come in byte order, their records and lists in the order the terms first
    // appeared: the record a few terms ahead is fetched, and the start of the list of a nearer
    // one, while the current term is written.
    const MemoryArena& map_arena = ctx.term_index.arena();
    const size_t n = entries.size();
    for (size_t i = 0; i < n; ++i) {
      if (i + kRecordLookahead < n) {
        __builtin_prefetch(map_arena.data(entries[i + kRecordLookahead].addr));
      }
      if (i + kListLookahead < n) {
        const uint32_t addr = entries[i + kListLookahead].addr;
        // From the fifth term on, this record was asked for four terms earlier, when it was eight
        // ahead, so reading the list's address from it should not wait. That needs
        // kRecordLookahead to be larger than kListLookahead.
        const Recorder ahead = columnar::load_record<Recorder>(map_arena, addr);
        if (ahead.stack.head != kArenaNullAddress) {
          __builtin_prefetch(ctx.arena.data(ahead.stack.head));
        }
      }
      const TermEntry& e = entries[i];
      if (auto r = serialize_term<Recorder>(e.value, e.addr, mapping, ctx, serializer, buffers); !r) {
        return r;
      }
    }
    return {};
  }

  void index_text(uint32_t doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                  FieldPositionState& state) override {
    std::vector<uint8_t>& term = term_buffer.bytes_mut();
    const size_t prefix_len = term.size();
    // Starts at the field's end so far, so a text without tokens still moves end_position on by
    // POSITION_GAP.
    uint64_t local_end = state.end_position;
    uint32_t count = 0;
    size_t previous_position = 0;
    // The term map's buckets and entries lie all over memory, and a lookup waits for both. The
    // tokens are taken a batch at a time: each one's bucket is asked for as it is read, and the
    // entry a few tokens ahead of the one being recorded, so the waits overlap. The terms are
    // still recorded one by one in the text's order.
    pending_.clear();
    pending_keys_.clear();
    // Keys in the batch have passed key_fits, which subscribe_hashed doesn't repeat. Both buffers
    // are emptied afterwards, so key offsets start at 0 again.
    auto record_pending = [&] {
      const MemoryArena& map_arena = ctx.term_index.arena();
      for (size_t i = 0; i < pending_.size(); ++i) {
        if (i + kEntryLookahead < pending_.size()) {
          columnar::prefetch_entry(ctx.term_index, map_arena, pending_[i + kEntryLookahead].hash);
        }
        const PendingTerm& p = pending_[i];
        subscribe_hashed(doc, p.position, std::span<const uint8_t>(pending_keys_).subspan(p.begin, p.len),
                         p.hash, ctx);
      }
      pending_.clear();
      pending_keys_.clear();
    };
    while (stream.advance()) {
      const Token& token = stream.token();
      if (token.text.size() > MAX_TOKEN_LEN) {
        log::warn(kPostingsWriterLog,
                  "A token exceeding MAX_TOKEN_LEN (" + std::to_string(token.text.size()) + ">" +
                      std::to_string(MAX_TOKEN_LEN) +
                      ") was dropped. Search for MAX_TOKEN_LEN in the documentation for "
                      "more information.");
        continue;
      }
      // Positions that run backwards would give negative deltas, and those past 2^31 overflow;
      // the document check refuses such pre-tokenized values first, so this only guards the
      // index.
      const uint64_t start = uint64_t{state.end_position} + token.position;
      // token.position counts within this text, start within the whole field. Equal positions
      // pass, so several terms may share one. The subtraction can't wrap because start was
      // compared with the limit just before it; with start at the limit minus 3, lengths 0 to 2
      // pass.
      if (token.position < previous_position || token.position >= kMaxTokenPosition ||
          start >= kMaxTokenPosition || token.position_length >= kMaxTokenPosition - start) {
        log::warn(kPostingsWriterLog,
                  "A token at position " + std::to_string(token.position) +
                      " was dropped: positions must not decrease and must stay below " +
                      std::to_string(kMaxTokenPosition) + ".");
        continue;
      }
      previous_position = token.position;
      if (!key_fits(prefix_len + token.text.size())) continue;
      const size_t begin = pending_keys_.size();
      pending_keys_.insert(pending_keys_.end(), term.begin(), term.begin() + static_cast<long>(prefix_len));
      pending_keys_.insert(pending_keys_.end(), token.text.begin(), token.text.end());
      const uint32_t len = static_cast<uint32_t>(pending_keys_.size() - begin);
      const uint32_t hash =
          columnar::arena_key_hash(std::span<const uint8_t>(pending_keys_).subspan(begin, len));
      columnar::prefetch_bucket(ctx.term_index, hash);
      pending_.push_back(PendingTerm{begin, len, static_cast<uint32_t>(start), hash});
      if (pending_.size() == kBatch) record_pending();
      // The maximum matters when an earlier token reaches further: in a first text, length 3 at
      // position 0 and then length 1 at position 1 leave the end at 3.
      local_end = std::max(local_end, start + token.position_length);
      count += 1;
    }
    // Records the last batch, which can hold fewer than kBatch tokens; without this call their
    // terms would be lost.
    record_pending();
    // The gap sets the field's next value in this document apart from this text: if the text ends
    // at 3, the next one starts at 3 + POSITION_GAP.
    state.end_position = static_cast<uint32_t>(local_end + POSITION_GAP);
    state.num_tokens += count;
    term.resize(prefix_len);
  }

  uint64_t total_num_tokens() const override { return total_num_tokens_; }

  struct Buffers {
    std::vector<uint8_t> bytes;
    std::vector<RecordedDoc> docs;
    std::vector<uint32_t> positions;
  };

  // Decodes one term's record and writes it.
  template <class R>
  static IoResult<void> serialize_term(std::span<const uint8_t> key, uint32_t addr,
                                       const DocIdMapping* mapping, const IndexingContext& ctx,
                                       FieldPostingsSerializer& serializer, Buffers& b) {
    const R r = columnar::load_record<R>(ctx.term_index.arena(), addr);
    if (auto res = serializer.new_term(key, r.term_doc_freq(), R::kHasFreq); !res) return res;
    b.docs.clear();
    b.positions.clear();
    r.decode(ctx.arena, b.bytes, b.docs, b.positions);
    // Renumbering can break the increasing order that write_doc needs: if 0 maps to 2 and 1 to 0,
    // documents 0, 1 become 2, 0 and are sorted to 0, 2. The positions needn't move, since a
    // document refers to its range in b.positions by offsets.
    if (mapping) {
      for (RecordedDoc& d : b.docs) {
        if (d.doc >= mapping->num_old_docs()) panic("document outside the doc id mapping");
        d.doc = mapping->old_to_new(d.doc);
      }
      std::sort(b.docs.begin(), b.docs.end(),
                [](const RecordedDoc& x, const RecordedDoc& y) { return x.doc < y.doc; });
    }
    for (const RecordedDoc& d : b.docs) {
      serializer.write_doc(d.doc, d.term_freq,
                           std::span<const uint32_t>(b.positions)
                               .subspan(d.positions_begin, d.positions_end - d.positions_begin));
    }
    return serializer.close_term();
  }

 private:
  static constexpr size_t kBatch = 32;
  static constexpr size_t kEntryLookahead = 4;
  static constexpr size_t kRecordLookahead = 8;
  static constexpr size_t kListLookahead = 4;
  struct PendingTerm {
    // An offset and not a pointer, since pending_keys_ may move its bytes as the batch grows.
    size_t begin;  // in pending_keys_
    uint32_t len;
    uint32_t position;
    uint32_t hash;
  };
  uint64_t total_num_tokens_ = 0;
  std::vector<PendingTerm> pending_;
  std::vector<uint8_t> pending_keys_;
};

// JSON fields: text values go to a writer with the field's recorder, every other value to a
// documents-only writer.
template <class TextRecorder>
class JsonPostingsWriter final : public PostingsWriter {
 public:
  // By the value's type code, as serialize reads the records back: a text term handed here
  // directly still gets the text recorder.
  void subscribe(uint32_t doc, uint32_t position, std::span<const uint8_t> term,
                 IndexingContext& ctx) override {
    // Bytes 0-3 are the field, 4 its type, 5-8 the path id and 9 the value's type code. A term too
    // short to have byte 9 goes to the documents-only writer.
    if (term.size() > 9 && term[9] == static_cast<uint8_t>(Type::Str)) {
      text_.subscribe(doc, position, term, ctx);
    } else {
      non_text_.subscribe(doc, position, term, ctx);
    }
  }

  IoResult<void> serialize(std::span<const TermEntry> entries,
                           std::span<const std::string> ordered_paths, const DocIdMapping* mapping,
                           const IndexingContext& ctx,
                           FieldPostingsSerializer& serializer) const override {
    typename RecorderPostingsWriter<TextRecorder>::Buffers buffers;
    std::vector<uint8_t> key;  // path text (0 bytes as '0'), 0, value type code, value
    size_t prefix_len = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const TermEntry& e = entries[i];
      // Entries are sorted by path, so the path part of the key is built once per path and reused
      // for the values after it. Path ids must follow the byte order of the paths, because
      // new_term refuses a key that is not greater than the last.
      if (i == 0 || e.ordered_path_id != entries[i - 1].ordered_path_id) {
        key.clear();
        for (char c : ordered_paths[e.ordered_path_id]) key.push_back(c == 0 ? '0' : static_cast<uint8_t>(c));
        key.push_back(0);
        prefix_len = key.size();
      }
      key.resize(prefix_len);
      key.insert(key.end(), e.value.begin(), e.value.end());
      // The type code decides which recorder type the record is read as, so an unknown code stops
      // here. Testing for an empty value first guards the reads of value[0].
      if (e.value.empty() || !valid_type_code(e.value[0])) panic("The term has an invalid type code");
      // Documents-only terms also go through the text writer's static serialize_term, because
      // Buffers is nested in that class and another writer class has its own Buffers type.
      auto r = e.value[0] == static_cast<uint8_t>(Type::Str)
                   ? RecorderPostingsWriter<TextRecorder>::template serialize_term<TextRecorder>(
                         key, e.addr, mapping, ctx, serializer, buffers)
                   : RecorderPostingsWriter<TextRecorder>::template serialize_term<DocsRecorder>(
                         key, e.addr, mapping, ctx, serializer, buffers);
      if (!r) return r;
    }
    return {};
  }

  // This bypasses the type check in subscribe, so term_buffer must already hold the field, path id
  // and text type code; otherwise serialize would read the record as the wrong recorder type.
  void index_text(uint32_t doc, TokenStream& stream, Term& term_buffer, IndexingContext& ctx,
                  FieldPositionState& state) override {
    text_.index_text(doc, stream, term_buffer, ctx, state);
  }

  uint64_t total_num_tokens() const override {
    return text_.total_num_tokens() + non_text_.total_num_tokens();
  }

 private:
  RecorderPostingsWriter<TextRecorder> text_;
  RecorderPostingsWriter<DocsRecorder> non_text_;
};

template <template <class> class Writer>
std::unique_ptr<PostingsWriter> writer_for(RecordOption option) {
  switch (option) {
    case RecordOption::Basic: return std::make_unique<Writer<DocsRecorder>>();
    case RecordOption::Freq: return std::make_unique<Writer<FreqsRecorder>>();
    case RecordOption::Position: return std::make_unique<Writer<PositionsRecorder>>();
  }
  return std::make_unique<Writer<DocsRecorder>>();
}

}  // namespace

// The value spans in the result point into the term map's arena, so they are valid only while that
// arena keeps its bytes in place.
std::vector<TermEntry> sorted_term_entries(const IndexingContext& ctx,
                                           std::span<const uint32_t> unordered_to_ordered) {
  std::vector<TermEntry> out;
  out.reserve(ctx.term_index.occupied());
  columnar::for_each_entry(ctx.term_index, ctx.term_index.arena(),
                           [&](std::span<const uint8_t> key, uint32_t value_addr) {
                             TermEntry e;
                             e.field = load_u32_be(key.data());
                             e.addr = value_addr;
                             if (key[4] == static_cast<uint8_t>(Type::Json) && key.size() >= 9) {
                               const uint32_t unordered = load_u32_be(key.data() + 5);
                               // The path id in the key doesn't follow path order, so the ordered
                               // id replaces it for sorting. The remaining value starts at byte 9
                               // with its type code.
                               e.ordered_path_id = unordered_to_ordered[unordered];
                               e.value = key.subspan(9);
                             } else {
                               e.value = key.subspan(Term::kHeaderLen);
                             }
                             for (size_t i = 0; i < 8; ++i) {
                               // Packs the first eight value bytes, first byte highest and padded
                               // with zeros, so comparing the numbers compares the bytes: "ab"
                               // gives 0x6162000000000000.
                               e.prefix = e.prefix << 8 | (i < e.value.size() ? e.value[i] : 0);
                             }
                             out.push_back(e);
                           });
  std::sort(out.begin(), out.end(), [](const TermEntry& a, const TermEntry& b) {
    if (a.field != b.field) return a.field < b.field;
    if (a.ordered_path_id != b.ordered_path_id) return a.ordered_path_id < b.ordered_path_id;
    // Equal prefixes don't mean equal values: "ab" and "ab" followed by a 0 byte share one, so the
    // whole values are compared next.
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return std::lexicographical_compare(a.value.begin(), a.value.end(), b.value.begin(), b.value.end());
  });
  return out;
}

PerFieldPostingsWriter PerFieldPostingsWriter::for_schema(const Schema& schema) {
  PerFieldPostingsWriter out;
  // Unindexed fields get a writer too, which keeps writers_ parallel to schema.fields().
  for (const FieldEntry& entry : schema.fields()) {
    const TextFieldIndexing* indexing = entry.field_type.text_indexing();
    const RecordOption option = indexing ? indexing->record : RecordOption::Basic;
    switch (entry.field_type.kind()) {
      case FieldTypeKind::Str: out.writers_.push_back(writer_for<RecorderPostingsWriter>(option)); break;
      case FieldTypeKind::JsonObject: out.writers_.push_back(writer_for<JsonPostingsWriter>(option)); break;
      default: out.writers_.push_back(std::make_unique<RecorderPostingsWriter<DocsRecorder>>()); break;
    }
  }
  return out;
}

}  // namespace quernix

/*
 * Checks the path of a term from its recorded occurrences to the postings decoded from the
 * serialized files. Tests feed an IndexingContext either through subscribe, with chosen documents
 * and positions, or through index_text, with a token stream. They then compare the recorders' raw
 * byte lists, or call serialize_all and decode one term's documents with read_term. Writers and
 * context form a pair: the token totals come from the writers, the terms and lists from the
 * context, so both must have seen the same documents.
 */
#include "quernix/indexer/postings_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "quernix/columnar/arena_map.h"
#include "quernix/common/log.h"
#include "quernix/indexer/postings_test_support.h"
#include "quernix/indexer/pre_tokenized_stream.h"
#include "quernix/indexer/recorder.h"

namespace quernix {
namespace {

using testing::Bytes;

Term text_term(Field field, std::string_view text) {
  Term t = Term::from_field_text(field, text);
  return t;
}

// R has to be the recorder that matches the field's record option (in the test schema DocsRecorder
// for field 0, FreqsRecorder for 1, PositionsRecorder for 2); nothing here checks the choice.
template <class R>
R record_of(const IndexingContext& ctx, const Term& term) {
  auto addr = columnar::find_value(ctx.term_index, ctx.term_index.arena(), term.serialized());
  EXPECT_TRUE(addr.has_value());
  return columnar::load_record<R>(ctx.term_index.arena(), *addr);
}

Bytes stream_of(const IndexingContext& ctx, const ExpUnrolledLinkedList& list) {
  Bytes out;
  list.read_to_end(ctx.arena, out);
  return out;
}

// Writes every term of the context through a serializer into memory, field by field.
struct Serialized {
  testing::Files files;
  std::map<Field, uint64_t> tokens;
};
// order maps path ids to ranks and paths lists the path texts by rank; both may stay empty when no
// field is JSON. A test that builds its own schema must pass it here too, so that the serializer
// and the writers agree on the fields.
Serialized serialize_all(const PerFieldPostingsWriter& writers, const IndexingContext& ctx,
                         const DocIdMapping* mapping = nullptr,
                         std::vector<std::string> paths = {}, std::vector<uint32_t> order = {},
                         Schema schema = testing::postings_test_schema()) {
  Serialized out;
  auto serializer = out.files.serializer(std::move(schema));
  const auto entries = sorted_term_entries(ctx, order);
  // Entries are sorted by field first, so a field's terms form one unbroken run [i, j), and each
  // run goes through its own field serializer. A field without terms has no run and is not opened.
  for (size_t i = 0; i < entries.size();) {
    size_t j = i;
    while (j < entries.size() && entries[j].field == entries[i].field) ++j;
    const Field f = entries[i].field;
    out.tokens[f] = writers.get_for_field(f).total_num_tokens();
    auto field = serializer.new_field(f, out.tokens[f], std::nullopt).value();
    EXPECT_TRUE(writers.get_for_field(f).serialize(std::span(entries).subspan(i, j - i), paths,
                                                  mapping, ctx, field));
    // The field is closed before the next one is opened, and the whole serializer before the files
    // are read.
    EXPECT_TRUE(field.close());
    i = j;
  }
  EXPECT_TRUE(serializer.close());
  return out;
}

// Each Doc returned is {document, term frequency, position deltas}. A term that is not in the
// dictionary gives an empty list, which is how the tests see that a token was dropped.
std::vector<testing::Doc> read_term(const Serialized& s, Field field, std::span<const uint8_t> key,
                                    bool freqs, bool positions) {
  auto dict = testing::dictionary(testing::Files::section(*s.files.term, field));
  auto info = dict.get(key).value();
  if (!info) return {};
  // The skip entry's length depends on what the field records. Positions are tested first because
  // a positions field is read with freqs set as well.
  const size_t entry = positions ? postings::kSkipEntryPositionsLen
                       : freqs   ? postings::kSkipEntryFreqsLen
                                 : postings::kSkipEntryDocsLen;
  return testing::decode(s.files.postings_body(field), testing::Files::section(*s.files.pos, field),
                         *info, freqs, entry, positions)
      .docs;
}

TEST(Recorders, StreamsOfEachKind) {
  const Schema schema = testing::postings_test_schema();  // fields 0, 1, 2: docs, freqs, positions
  auto writers = PerFieldPostingsWriter::for_schema(schema);
  IndexingContext ctx(1024);
  // A term three times in document 4 of each field.
  for (Field f : {0u, 1u, 2u}) {
    const Term t = text_term(f, "x");
    for (uint32_t p : {1u, 3u, 8u}) writers.get_for_field(f).subscribe(4, p, t.serialized(), ctx);
  }
  // One byte for three occurrences: document 4 is written when it is first seen, with the high bit
  // marking the last byte of a VInt, and repeats in the same document add nothing.
  EXPECT_EQ(stream_of(ctx, record_of<DocsRecorder>(ctx, text_term(0, "x")).stack), Bytes{0x84});
  const auto freqs = record_of<FreqsRecorder>(ctx, text_term(1, "x"));
  EXPECT_EQ(stream_of(ctx, freqs.stack), Bytes{0x84});
  // The count of the document still open lives in the record and is not yet in the stream, so
  // serialization has to add it for the last document.
  EXPECT_EQ(freqs.current_tf, 3u);
  // The document, then each position plus one: 4, 1+1, 3+1, 8+1. Zero is thereby free to mark the
  // end of a document; it is absent here because document 4 is still open.
  EXPECT_EQ(stream_of(ctx, record_of<PositionsRecorder>(ctx, text_term(2, "x")).stack),
            (Bytes{0x84, 0x82, 0x84, 0x89}));

  // Documents 0, 5, 6 at positions {0, 2}, {1}, {4}.
  const Term t = text_term(2, "y");
  for (auto [doc, pos] : {std::pair{0u, 0u}, {0u, 2u}, {5u, 1u}, {6u, 4u}}) {
    writers.get_for_field(2).subscribe(doc, pos, t.serialized(), ctx);
  }
  // Documents are stored as deltas, so 5 follows 0 as 5 and 6 follows 5 as 1. Read in groups: 0 |
  // 0+1, 2+1, end | 5 | 1+1, end | 1 | 4+1.
  EXPECT_EQ(stream_of(ctx, record_of<PositionsRecorder>(ctx, t).stack),
            (Bytes{0x80, 0x81, 0x83, 0x80, 0x85, 0x82, 0x80, 0x81, 0x85}));
  EXPECT_EQ(writers.get_for_field(2).total_num_tokens(), 7u);

  const auto s = serialize_all(writers, ctx);
  EXPECT_EQ(read_term(s, 2, testing::key("y"), true, true),
            (std::vector<testing::Doc>{{0, 2, {0, 2}}, {5, 1, {1}}, {6, 1, {4}}}));
  EXPECT_EQ(read_term(s, 1, testing::key("x"), true, false), (std::vector<testing::Doc>{{4, 3, {}}}));
  // A read without frequencies reports 0 for the term frequency, although the term occurred three
  // times.
  EXPECT_EQ(read_term(s, 0, testing::key("x"), false, false), (std::vector<testing::Doc>{{4, 0, {}}}));
}

// Two lists growing side by side, so that their blocks alternate in the arena: a VInt spilling
// past its block's bytes and link would land in the other list.
TEST(Recorders, VIntsOfEveryLengthAcrossBlockEnds) {
  IndexingContext ctx(1024);
  // The recorder stores each value plus one, so these sit at the edges of the VInt lengths: 126
  // becomes 127 and takes one byte, 127 becomes 128 and takes two, 16,383 takes three, 2^21 - 1
  // four and 2^28 - 1 five. The last is the largest usable value, as one more would wrap to 0, the
  // end mark.
  const uint32_t values[] = {0, 126, 127, 16'383, 16'384, (1u << 21) - 1, 1u << 21,
                             (1u << 28) - 1, 1u << 28, 0xFFFF'FFFE};
  PositionsRecorder a, b;
  Bytes expected_a, expected_b;
  // An independent encoder for the expected bytes: low seven bits first, high bit on the last
  // byte. For example 128 gives 0x00, 0x81.
  auto vint = [](Bytes& out, uint32_t v) {
    for (; v >= 128; v >>= 7) out.push_back(static_cast<uint8_t>(v & 0x7F));
    out.push_back(static_cast<uint8_t>(v | 0x80));
  };
  for (size_t i = 0; i < 5'000; ++i) {
    // The step of 7 shares no factor with the 10 values, so y also runs through all of them, but
    // in another order than x.
    const uint32_t x = values[i % std::size(values)], y = values[(i * 7 + 3) % std::size(values)];
    a.record_position(x, ctx.arena);
    vint(expected_a, x + 1);
    b.record_position(y, ctx.arena);
    vint(expected_b, y + 1);
    // Ends a document in list a alone. The extra byte shifts a's later VInts against the block
    // ends, and since 97 and 10 share no factor it follows a different value each time.
    if (i % 97 == 0) {
      a.close_doc(ctx.arena);
      vint(expected_a, 0);
    }
  }
  EXPECT_EQ(stream_of(ctx, a.stack), expected_a);
  EXPECT_EQ(stream_of(ctx, b.stack), expected_b);
}

// Text values split at white space, indexed into the positions field (2) of the test schema.
struct PositionsField {
  PerFieldPostingsWriter writers = PerFieldPostingsWriter::for_schema(testing::postings_test_schema());
  IndexingContext ctx{1024};
  TextAnalyzer analyzer = TextAnalyzer::whitespace();  // outlives its streams
  Term buffer = [] {
    Term t = Term::with_capacity(16);
    t.set_field_and_type(2, Type::Str);
    return t;
  }();

  PostingsWriter& writer() { return writers.get_for_field(2); }
  void index(uint32_t doc, const std::string& text, FieldPositionState& state) {
    auto stream = analyzer.token_stream(text);
    writer().index_text(doc, *stream, buffer, ctx, state);
    // index_text appends token text to this buffer, so it must cut it back to the header; a
    // leftover would become part of the next value's terms.
    EXPECT_EQ(buffer.len(), Term::kHeaderLen);
  }
};

TEST(PostingsWriter, IndexTextPositionsGapsAndLongTokens) {
  PositionsField f;
  FieldPositionState state;
  // One token at the limit, which must be kept, and one a single byte over it.
  const std::string longest(MAX_TOKEN_LEN, 'a'), too_long(MAX_TOKEN_LEN + 1, 'b');
  f.index(0, "one two " + too_long + " " + longest, state);
  EXPECT_EQ(state.num_tokens, 3u);
  // Four tokens take positions 0 to 3, and the gap moves the next value's start from 4 to 5.
  EXPECT_EQ(state.end_position, 5u);  // the long token still takes its position
  f.index(0, "", state);
  EXPECT_EQ(state.end_position, 6u);  // an empty value moves by the gap
  f.index(0, "two", state);
  EXPECT_EQ(state.num_tokens, 4u);
  EXPECT_EQ(f.writer().total_num_tokens(), 4u);

  const auto s = serialize_all(f.writers, f.ctx);
  // "two" stands at 1 and, after the empty value, at 6; the second is read back as the delta 5.
  EXPECT_EQ(read_term(s, 2, testing::key("two"), true, true),
            (std::vector<testing::Doc>{{0, 2, {1, 5}}}));
  EXPECT_EQ(read_term(s, 2, testing::key(longest), true, true).size(), 1u);
  EXPECT_TRUE(read_term(s, 2, testing::key(too_long), true, true).empty());
}

// Texts far longer than the batch in which their terms are looked up, with terms repeated
// within a batch and across batches, in several documents and values.
TEST(PostingsWriter, LongTextsKeepEveryOccurrenceInOrder) {
  PositionsField f;
  std::map<std::string, std::vector<testing::Doc>> expected;
  for (uint32_t doc = 0; doc < 3; ++doc) {
    // Positions restart at 0 for each document, so the state must not be carried over from the
    // last one.
    FieldPositionState state;
    std::map<std::string, std::vector<uint32_t>> positions;
    uint32_t next = 0;
    for (size_t length : {100u, 33u, 1u}) {
      std::string text;
      for (size_t i = 0; i < length; ++i) {
        // Nine words in ten come from a set of seven shared by all documents, in an order that
        // changes with doc. Each tenth belongs to one document, yet can recur across its values:
        // "u9" is in both the first and the second value of document 0.
        const std::string word = i % 10 == 9 ? "u" + std::to_string(doc * 1000 + i)
                                             : "w" + std::to_string((i * (doc + 1)) % 7);
        text += word + " ";
        positions[word].push_back(next + static_cast<uint32_t>(i));
      }
      f.index(doc, text, state);
      next += static_cast<uint32_t>(length) + POSITION_GAP;
      EXPECT_EQ(state.end_position, next);
    }
    for (auto& [word, list] : positions) {
      std::vector<uint32_t> deltas;
      // The first delta is the position itself. In document 0 "w1" starts at 1, 8, 15, which gives
      // 1, 7, 7.
      for (size_t i = 0; i < list.size(); ++i) deltas.push_back(list[i] - (i ? list[i - 1] : 0));
      expected[word].push_back({doc, static_cast<uint32_t>(list.size()), deltas});
    }
  }
  EXPECT_EQ(f.writer().total_num_tokens(), 3u * 134u);
  const auto s = serialize_all(f.writers, f.ctx);
  for (const auto& [word, docs] : expected) {
    EXPECT_EQ(read_term(s, 2, testing::key(word), true, true), docs) << word;
  }
}

TEST(PostingsWriter, TokensWhosePositionsRunBackwardsOrOverflowAreDropped) {
  auto tok = [](size_t position, std::string text, size_t length = 1) {
    Token t;
    t.position = position;
    t.text = std::move(text);
    t.position_length = length;
    return t;
  };
  // Documents with such values are refused before indexing; the index itself never records
  // them either.
  const Schema schema = testing::postings_test_schema();
  auto writers = PerFieldPostingsWriter::for_schema(schema);
  IndexingContext ctx(1024);
  Term buffer;
  buffer.set_field_and_type(2, Type::Str);
  FieldPositionState state;
  PreTokenizedStream stream(PreTokenizedString{"", {tok(4, "a"), tok(2, "b"), tok(6, "a"),
                                                    tok(size_t{1} << 31, "c")}});
  writers.get_for_field(2).index_text(0, stream, buffer, ctx, state);
  EXPECT_EQ(state.num_tokens, 2u);
  // Only the two "a" tokens count: the last one kept is at 6 with length 1, and the gap makes it
  // 8. The token at 2^31 must not move the end.
  EXPECT_EQ(state.end_position, 8u);
  const auto s = serialize_all(writers, ctx);
  EXPECT_EQ(read_term(s, 2, testing::key("a"), true, true),
            (std::vector<testing::Doc>{{0, 2, {4, 2}}}));
  EXPECT_TRUE(read_term(s, 2, testing::key("b"), true, true).empty());
}

TEST(PostingsWriter, MappedDocumentsComeInNewOrder) {
  const Schema schema = testing::postings_test_schema();
  auto writers = PerFieldPostingsWriter::for_schema(schema);
  IndexingContext ctx(1024);
  const Term t = text_term(1, "t");
  for (uint32_t doc = 0; doc < 4; ++doc) {
    for (uint32_t k = 0; k <= doc; ++k) writers.get_for_field(1).subscribe(doc, k, t.serialized(), ctx);
  }
  // Old document d holds the term d + 1 times, so the frequency tells which one was moved. New
  // document 0 is old 3 with frequency 4, then come old 1 with 2, old 0 with 1 and old 2 with 3.
  const DocIdMapping mapping = DocIdMapping::from_new_to_old({3, 1, 0, 2});
  const auto s = serialize_all(writers, ctx, &mapping);
  EXPECT_EQ(read_term(s, 1, testing::key("t"), true, false),
            (std::vector<testing::Doc>{{0, 4, {}}, {1, 2, {}}, {2, 1, {}}, {3, 3, {}}}));
}

TEST(PostingsWriter, JsonTermsAndKeysTooLongForTheMap) {
  SchemaBuilder b;
  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{RecordOption::Freq, true, "default"};
  b.add_field({"attrs", FieldType::json_object(json)});
  const Schema schema = std::move(b).build();
  auto writers = PerFieldPostingsWriter::for_schema(schema);
  IndexingContext ctx(1024);
  PostingsWriter& w = writers.get_for_field(0);
  // Path id 0 is "k", 1, "z", 0 (a 0 byte in a path is written as '0'), path id 1 is "a"; in
  // byte order "a" comes first.
  auto prefix = [](uint8_t path_id, Type type) {
    Term t;
    t.set_field_and_type(0, Type::Json);
    t.append_bytes(Bytes{0, 0, 0, path_id, static_cast<uint8_t>(type)});
    return t;
  };
  Term text = prefix(0, Type::Str);
  FieldPositionState state;
  TextAnalyzer analyzer = TextAnalyzer::whitespace();  // outlives its streams
  auto stream = analyzer.token_stream("red red");
  w.index_text(3, *stream, text, ctx, state);
  Term number = prefix(0, Type::U64);
  number.append_u64_be(7);
  w.subscribe(3, 0, number.serialized(), ctx);
  w.subscribe(5, 0, number.serialized(), ctx);
  Term other = prefix(1, Type::Str);
  other.append_text("blue");
  w.subscribe(1, 0, other.serialized(), ctx);  // a text term subscribed directly: still text
  // Two for "red red", two for the number and one for "blue": numbers count as tokens as well.
  EXPECT_EQ(w.total_num_tokens(), 5u);

  // Two tokens alike in their first 65,530 bytes: cut to the map's limit they would become one
  // term; both are dropped instead.
  const std::string base(MAX_TOKEN_LEN - 3, 'q');
  Term long_prefix = prefix(1, Type::Str);
  // Both tokens are exactly 65,527 + 3 = 65,530 bytes, so they pass the token limit. The path id
  // and type code add 5 bytes and the header more, which takes the whole key past the map's
  // 65,535.
  const std::string long_text = base + "xyz " + base + "xyw";
  auto long_stream = analyzer.token_stream(long_text);
  FieldPositionState long_state;
  w.index_text(6, *long_stream, long_prefix, ctx, long_state);
  EXPECT_EQ(long_state.num_tokens, 0u);
  // "red", the number 7 and "blue"; a dropped key must leave no entry behind.
  EXPECT_EQ(ctx.term_index.occupied(), 3u);

  // Path id 0 gets rank 1 and path id 1 rank 0, matching the order of the path list. The explicit
  // length 4 keeps the path's final 0 byte, which a plain literal would lose.
  const auto s = serialize_all(writers, ctx, nullptr, {"a", std::string("k\x01z\0", 4)}, {1, 0}, schema);
  Bytes red = {'a', 0, 's', 'r', 'e', 'd'};
  EXPECT_TRUE(read_term(s, 0, red, true, false).empty());  // path ids 0 and 1 swapped by order
  EXPECT_EQ(read_term(s, 0, Bytes{'a', 0, 's', 'b', 'l', 'u', 'e'}, true, false),
            (std::vector<testing::Doc>{{1, 1, {}}}));
  // In the dictionary a 0 byte ends the path, ahead of the type code, so a 0 inside the path has
  // to be replaced or the key would seem to end early.
  const std::string path0 = std::string("k\x01z0") + '\0';
  Bytes red_key(path0.begin(), path0.end());
  red_key.insert(red_key.end(), {'s', 'r', 'e', 'd'});
  EXPECT_EQ(read_term(s, 0, red_key, true, false), (std::vector<testing::Doc>{{3, 2, {}}}));
  // The number's value is eight bytes, big-endian, so that byte order is also numeric order: seven
  // zeros, then 7.
  Bytes num_key(path0.begin(), path0.end());
  num_key.push_back('u');
  for (int i = 0; i < 7; ++i) num_key.push_back(0);
  num_key.push_back(7);
  // Numbers are documents only, whatever the field's option.
  EXPECT_EQ(read_term(s, 0, num_key, false, false), (std::vector<testing::Doc>{{3, 0, {}}, {5, 0, {}}}));
  auto dict = testing::dictionary(testing::Files::section(*s.files.term, 0));
  EXPECT_EQ(dict.get(num_key).value()->doc_freq, 2u);
  EXPECT_EQ(dict.num_terms(), 3u);
}

}  // namespace
}  // namespace quernix

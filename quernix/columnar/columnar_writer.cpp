/*
 * Records values document by document into append-only lists of operations, one list per column,
 * and later replays the lists to produce serialized columns. A recording call finds or creates the
 * column's record in a hash map, appends to its list in the shared arena and stores the changed
 * record back. Numerical columns share one map and settle their type from the values seen; Bytes
 * and Str columns number their terms by arrival, and serialize_columns turns those numbers into
 * sorted ordinals. Documents must be recorded in ascending order, since a value for a document not
 * above the last one is attached to that last one.
 */
#include "quernix/columnar/columnar_writer.h"

#include <algorithm>
#include <type_traits>

#include "quernix/columnar/column_serializer.h"
#include "quernix/common/vint.h"

namespace quernix::columnar {

namespace {

IoError refused(std::string message) { return IoError::custom(IoErrorKind::InvalidInput, std::move(message)); }

// A column's key ends its name with a 0 byte, so a 0 byte inside a name is recorded as '0', the
// form the key gives it: names that differ only there are one column from the start, instead
// of two columns that collide in the file and fail every flush and merge.
std::string column_name(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\0', '0');
  return out;
}

// One operation: a metadata byte and at most 16 payload bytes, appended to a list as one slice.
struct OpBytes {
  std::array<uint8_t, 17> b{};
  size_t n = 0;
  // Does no bounds check. The longest operation, an address, fills the array exactly with 1 + 16
  // bytes; a number takes at most 1 + 1 + 8.
  void push(uint8_t v) { b[n++] = v; }
  std::span<const uint8_t> bytes() const { return {b.data(), n}; }
};

// Bytes needed for v without high zero bytes: 0 for 0, 1 for 255, 2 for 256, at most 8.
uint8_t min_le_len(uint64_t v) {
  uint8_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 8;
  }
  return n;
}

// Metadata byte, then v little-endian without high zero bytes.
OpBytes min_le_op(uint8_t meta, uint64_t v) {
  // The length is or-ed into the low bits of meta, so the caller must leave them clear. With meta
  // 0x40 and v = 300 the result is 0x42, 0x2C, 0x01; with v = 0 it is the metadata byte alone.
  OpBytes op;
  op.push(static_cast<uint8_t>(meta | min_le_len(v)));
  for (; v != 0; v >>= 8) op.push(static_cast<uint8_t>(v));
  return op;
}

OpBytes numerical_op(NumericalValue v) {
  uint64_t payload = v.bits;
  if (v.type == NumericalType::I64) {
    int64_t s = v.as_i64();
    // Folds the sign into the lowest bit so that small negative numbers stay short: -1 becomes 1,
    // 4 becomes 8 and -3 becomes 5. Without it every negative number would take 8 bytes.
    payload = (static_cast<uint64_t>(s) << 1) ^ static_cast<uint64_t>(s >> 63);
  }
  // Doubles keep all 8 bytes: their sign and exponent sit in the high bytes, so there are seldom
  // high zeros to drop.
  uint8_t len = v.type == NumericalType::F64 ? 8 : min_le_len(payload);
  OpBytes op;
  // The length counts the type byte as well. An I64 of -1 is written as 0x42, the type, 0x01, and
  // an I64 of 0 as 0x41 and the type.
  op.push(static_cast<uint8_t>(0x40 | (len + 1)));
  op.push(static_cast<uint8_t>(v.type));
  for (uint8_t i = 0; i < len; ++i) op.push(static_cast<uint8_t>(payload >> (8 * i)));
  return op;
}

// One decoded step of a stream: either the start of a document, where doc is set, or a value,
// where payload holds its bytes. The payload points into the decoded buffer and must not outlive
// it.
struct Op {
  bool is_value = false;
  uint32_t doc = 0;
  std::span<const uint8_t> payload;
};

// Decodes one column's stream; the writer alone produced it, so a bad byte is damaged memory.
template <class F>
void for_each_op(std::span<const uint8_t> ops, F&& f) {
  size_t i = 0;
  while (i < ops.size()) {
    uint8_t meta = ops[i++];
    // Bit 7 is clear in every operation written here, bit 6 marks a value and the low six bits
    // give the payload length.
    if (meta & 0x80) panic("Invalid op metadata byte");
    size_t len = meta & 0x3F;
    if (i + len > ops.size()) panic("Invalid op metadata byte");
    std::span<const uint8_t> payload(ops.data() + i, len);
    i += len;
    Op op{(meta & 0x40) != 0, 0, payload};
    if (!op.is_value) {
      // Document numbers lose their high zero bytes when written, so document 0 arrives with an
      // empty payload and keeps the initial 0.
      for (size_t k = 0; k < len; ++k) op.doc |= uint32_t{payload[k]} << (8 * k);
    }
    f(op);
  }
}

// Reverses the little-endian packing. No bytes give 0, which matches how zero is written; at most
// 8 bytes may be passed.
uint64_t le_number(std::span<const uint8_t> bytes) {
  uint64_t v = 0;
  for (size_t k = 0; k < bytes.size(); ++k) v |= uint64_t{bytes[k]} << (8 * k);
  return v;
}

NumericalValue decode_numerical(std::span<const uint8_t> payload) {
  auto type = static_cast<NumericalType>(payload[0]);
  uint64_t raw = le_number(payload.subspan(1));
  // Undoes the sign folding: the lowest bit selects a mask of all zeros or all ones. A raw 5 gives
  // 2 xor all ones, which is -3.
  if (type == NumericalType::I64) raw = (raw >> 1) ^ (~(raw & 1) + 1);
  return {type, raw};
}

// Per new row, the decoded values in recorded order. A row outside the mapping is a broken
// contract of the segment writer.
template <class T, class Decode>
std::vector<std::vector<T>> rows_of(std::span<const uint8_t> ops, uint32_t num_docs,
                                    const std::vector<uint32_t>* old_to_new, Decode&& decode) {
  // Rows without a value stay as empty vectors, so index_for_rows still sees one entry per
  // document.
  std::vector<std::vector<T>> rows(num_docs);
  // The starting value is never used for a row, because append writes a document operation ahead
  // of a column's first value.
  uint32_t current = 0;
  for_each_op(ops, [&](const Op& op) {
    if (!op.is_value) {
      if (old_to_new) {
        if (op.doc >= old_to_new->size()) panic("a row outside the document mapping");
        // Translated once per document, so all values of that document follow it. With the mapping
        // {2, 0, 1}, what was recorded for document 0 lands in row 2.
        current = (*old_to_new)[op.doc];
      } else {
        current = op.doc;
      }
      if (current >= num_docs) panic("a row past the segment's documents");
      return;
    }
    rows[current].push_back(decode(op.payload));
  });
  return rows;
}

// The cardinality written: a Full or Optional column ending before the last document is Optional.
Cardinality written_cardinality(const ColumnarWriter::ColumnRecord& r, uint32_t num_docs) {
  // Widened to 64 bits so that adding 1 to the largest document number cannot wrap. While
  // recording, a gap shows up when a later value arrives, so missing documents at the end can be
  // noticed only here: values for 0 to 2 in a segment of 5 cover 3 and make a Full column
  // Optional. A column declared but left without values covers 0.
  uint64_t covered = r.has_last_doc ? uint64_t{r.last_doc} + 1 : 0;
  if (r.cardinality != Cardinality::Multivalued && covered < num_docs) return Cardinality::Optional;
  return r.cardinality;
}

// Copies the list out of the arena into one contiguous buffer, as for_each_op needs. The caller
// has to keep that buffer for as long as it uses decoded payloads.
std::vector<uint8_t> ops_of(const ColumnarWriter::ColumnRecord& r, const MemoryArena& arena) {
  std::vector<uint8_t> out;
  r.ops.read_to_end(arena, out);
  return out;
}

}  // namespace

// The dictionary's length goes last so that open_column_bytes can find the split from the end; the
// two functions have to change together.
std::vector<uint8_t> dictionary_column(std::span<const uint8_t> dictionary_sstable,
                                       std::span<const uint8_t> ordinal_column) {
  std::vector<uint8_t> out(dictionary_sstable.begin(), dictionary_sstable.end());
  out.insert(out.end(), ordinal_column.begin(), ordinal_column.end());
  append_u32_le(static_cast<uint32_t>(dictionary_sstable.size()), out);
  return out;
}

// A declared type wins; otherwise the narrowest claim that held for every value does, signed
// before unsigned. The values 1 and 2^63 give U64, while -1 and 2^63 clear both flags and give
// F64.
NumericalType ColumnarWriter::NumericalState::final_type() const {
  if (forced) return *forced;
  if (fits_signed) return NumericalType::I64;
  if (fits_unsigned) return NumericalType::U64;
  return NumericalType::F64;
}

// Records are kept in arena memory and go in and out by value through load_record and
// store_record, so they must not own anything that needs a destructor. Both types contain a
// ColumnRecord, which is thereby held to the same rule.
static_assert(std::is_trivially_copyable_v<ColumnarWriter::NumericalRecord>);
static_assert(std::is_trivially_copyable_v<ColumnarWriter::DictRecord>);

// The column step: a NewDoc for a document's first value, the cardinality raised as seen, then
// the value.
void ColumnarWriter::append(ColumnRecord& r, uint32_t doc, std::span<const uint8_t> value_op) {
  // The next document that would leave no gap. For documents 0, 2, 2 the first matches 0, the
  // second is above 1 and gives Optional, and the third repeats the last one and gives
  // Multivalued; the stream is then document 0, value, document 2, value, value.
  const uint32_t expected = r.has_last_doc ? r.last_doc + 1 : 0;
  if (r.has_last_doc && doc <= r.last_doc) {
    r.cardinality = Cardinality::Multivalued;
  } else {
    // The maximum keeps a later gap from lowering a Multivalued column to Optional; it relies on
    // the enumerators being ordered Full, Optional, Multivalued.
    if (doc > expected) r.cardinality = std::max(r.cardinality, Cardinality::Optional);
    r.last_doc = doc;
    r.has_last_doc = 1;
    r.ops.extend_from_slice(arena_, min_le_op(0x00, doc).bytes());
  }
  r.ops.extend_from_slice(arena_, value_op);
}

// Returns the arena address of the column's record. Record and dictionary are created together, so
// the stored id is a valid index into dictionaries_.
uint32_t ColumnarWriter::dict_record(ArenaHashMap& map, std::string_view name) {
  // The dictionary is appended only when the column is new, so its id is the next index.
  DictRecord fresh;
  fresh.dictionary_id = static_cast<uint32_t>(dictionaries_.size());
  bool created = false;
  uint32_t addr = find_or_insert(map, map.arena(), key_bytes(name), fresh, &created);
  if (created) dictionaries_.push_back(SharedArenaHashMap::with_capacity(4));
  return addr;
}

IoResult<void> ColumnarWriter::record_column_type(std::string_view name, ColumnType type,
                                                  bool sort_values_within_row) {
  const std::string escaped = column_name(name);
  // The view now points at the local escaped copy, which lives until the function returns; the
  // same step appears in the recording functions below.
  name = escaped;
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: {
      // Relies on the three numerical enumerators having the same values in both enums;
      // serialize_columns casts the other way.
      auto t = static_cast<NumericalType>(type);
      if (auto addr = find_value(numerical_, numerical_.arena(), key_bytes(name))) {
        auto rec = load_record<NumericalRecord>(numerical_.arena(), *addr);
        const NumericalState& s = rec.state;
        // A type declared earlier accepts only itself. Otherwise the values seen so far decide:
        // after a -1, U64 is refused while I64 and F64 are accepted. Operations already recorded
        // are not rewritten, since each carries its own type and is converted on serialization.
        bool accepted = s.forced ? *s.forced == t
                                 : (t == NumericalType::F64 || (t == NumericalType::U64 && s.fits_unsigned) ||
                                    (t == NumericalType::I64 && s.fits_signed));
        if (!accepted) {
          return std::unexpected(
              refused("assertion failed: self.compatible_numerical_types.is_type_accepted(numerical_type)"));
        }
        rec.state.forced = t;
        store_record(numerical_.arena(), *addr, rec);
        return {};
      }
      NumericalRecord fresh;
      fresh.state.forced = t;
      // Creates the column without values, so it is written to the file even if no document ever
      // fills it.
      find_or_insert(numerical_, numerical_.arena(), key_bytes(name), fresh, nullptr);
      return {};
    }
    case ColumnType::DateTime:
    case ColumnType::Bool:
    case ColumnType::IpAddr: {
      ArenaHashMap& map = type == ColumnType::DateTime ? datetime_ : type == ColumnType::Bool ? bool_ : ip_;
      // An existing record is left as it is, so repeating the declaration does not disturb
      // recorded values.
      find_or_insert(map, map.arena(), key_bytes(name), ColumnRecord{}, nullptr);
      return {};
    }
    case ColumnType::Bytes:
    case ColumnType::Str: {
      ArenaHashMap& map = type == ColumnType::Bytes ? bytes_ : str_;
      uint32_t addr = dict_record(map, name);
      auto rec = load_record<DictRecord>(map.arena(), addr);
      // The latest declaration wins, and because sorting happens in serialize_columns it also
      // covers values recorded earlier. The flag has no effect on the other column types.
      rec.sort_values_within_row = sort_values_within_row ? 1 : 0;
      store_record(map.arena(), addr, rec);
      return {};
    }
  }
  return {};
}

IoResult<void> ColumnarWriter::record_numerical(uint32_t doc, std::string_view name, NumericalValue value) {
  const std::string escaped = column_name(name);
  name = escaped;
  MemoryArena& a = numerical_.arena();
  uint32_t addr = find_or_insert(numerical_, a, key_bytes(name), NumericalRecord{}, nullptr);
  auto rec = load_record<NumericalRecord>(a, addr);
  NumericalState& s = rec.state;
  // A mismatch returns before append and store_record, so the refused value leaves no trace in the
  // column.
  if (s.forced) {
    if (*s.forced != value.type) {
      return std::unexpected(refused("Input type forbidden. This column has been forced to type " +
                                     std::string(numerical_type_name(*s.forced)) + ", received " + value.debug()));
    }
  } else {
    switch (value.type) {
      case NumericalType::I64:
        // A signed value that is not negative leaves both flags alone, so mixing it with small
        // unsigned values still gives I64.
        if (value.as_i64() < 0) s.fits_unsigned = false;
        break;
      case NumericalType::U64:
        // The comparison is strict: 2^63 - 2 keeps the column signed, while 2^63 - 1 already rules
        // I64 out.
        if (!(value.bits < 9'223'372'036'854'775'807ull)) s.fits_signed = false;
        break;
      case NumericalType::F64:
        s.fits_signed = false;
        s.fits_unsigned = false;
        break;
    }
  }
  append(rec.column, doc, numerical_op(value).bytes());
  store_record(a, addr, rec);
  return {};
}

namespace {
// Finds or creates a plain column and records one value operation in it.
template <class Append>
void record_plain(ArenaHashMap& map, std::string_view name, Append&& append) {
  MemoryArena& a = map.arena();
  uint32_t addr = find_or_insert(map, a, key_bytes(name), ColumnarWriter::ColumnRecord{}, nullptr);
  auto rec = load_record<ColumnarWriter::ColumnRecord>(a, addr);
  append(rec);
  // The record was changed as a local copy. Without this store the list header, last document and
  // cardinality in the arena would stay as they were before the call.
  store_record(a, addr, rec);
}
}  // namespace

IoResult<void> ColumnarWriter::record_datetime(uint32_t doc, std::string_view name, int64_t nanos) {
  const std::string escaped = column_name(name);
  name = escaped;
  // Dates use the signed number operation, type byte included, so sort_order and serialize_columns
  // can read them with decode_numerical.
  record_plain(datetime_, name, [&](ColumnRecord& r) { append(r, doc, numerical_op(NumericalValue::i64(nanos)).bytes()); });
  return {};
}

IoResult<void> ColumnarWriter::record_bool(uint32_t doc, std::string_view name, bool value) {
  const std::string escaped = column_name(name);
  name = escaped;
  // 0x41 marks a value with one payload byte. False keeps its byte, unlike a number 0, because
  // serialization reads the first payload byte directly.
  const std::array<uint8_t, 2> op{0x41, static_cast<uint8_t>(value ? 1 : 0)};
  record_plain(bool_, name, [&](ColumnRecord& r) { append(r, doc, op); });
  return {};
}

IoResult<void> ColumnarWriter::record_ip_addr(uint32_t doc, std::string_view name,
                                              const std::array<uint8_t, 16>& address) {
  const std::string escaped = column_name(name);
  name = escaped;
  OpBytes op;
  // 0x50 is the value bit 0x40 plus a length of 16. The address bytes follow in the order given,
  // which serialization reads as most significant first.
  op.push(0x50);
  for (uint8_t b : address) op.push(b);
  record_plain(ip_, name, [&](ColumnRecord& r) { append(r, doc, op.bytes()); });
  return {};
}

IoResult<void> ColumnarWriter::record_term(ArenaHashMap& map, uint32_t doc, std::string_view name,
                                           std::string_view term) {
  // Has to run before the reference into dictionaries_ is taken, since a new column appends there
  // and may move its elements.
  const uint32_t addr = dict_record(map, name);
  auto rec = load_record<DictRecord>(map.arena(), addr);
  SharedArenaHashMap& dict = dictionaries_[rec.dictionary_id];
  // Taken before the insert, so a new term gets the count of terms already present, and a known
  // term ignores it and keeps its id. "beta", "alpha", "beta" are numbered 0, 1, 0 without gaps,
  // which serialize_columns needs to use the ids as indexes.
  const auto next_id = static_cast<uint32_t>(dict.occupied());
  const uint32_t id_addr = find_or_insert(dict, arena_, key_bytes(term), next_id, nullptr);
  const auto id = load_record<uint32_t>(arena_, id_addr);
  append(rec.column, doc, min_le_op(0x40, id).bytes());
  store_record(map.arena(), addr, rec);
  return {};
}

IoResult<void> ColumnarWriter::record_bytes(uint32_t doc, std::string_view name, std::span<const uint8_t> value) {
  const std::string escaped = column_name(name);
  name = escaped;
  return record_term(bytes_, doc, name,
                     std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

IoResult<void> ColumnarWriter::record_str(uint32_t doc, std::string_view name, std::string_view value) {
  const std::string escaped = column_name(name);
  // Goes through a different map from record_bytes, so one name can hold a Str and a Bytes column
  // at the same time.
  return record_term(str_, doc, escaped, value);
}

std::optional<std::vector<uint8_t>> ColumnarWriter::column_operations(std::string_view name, ColumnType type) const {
  const std::string escaped = column_name(name);
  name = escaped;
  const ArenaHashMap* map = nullptr;
  switch (type) {
    // All three numerical types lead to the same record; the requested one is not compared with
    // the type the column will finally have.
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: map = &numerical_; break;
    case ColumnType::DateTime: map = &datetime_; break;
    case ColumnType::Bool: map = &bool_; break;
    case ColumnType::IpAddr: map = &ip_; break;
    case ColumnType::Bytes: map = &bytes_; break;
    case ColumnType::Str: map = &str_; break;
  }
  if (map == nullptr) return std::nullopt;
  auto addr = find_value(*map, map->arena(), key_bytes(name));
  // An unknown column gives nullopt, while one that was declared but has no values gives an empty
  // list.
  if (!addr) return std::nullopt;
  // Every record starts with its ColumnRecord, so the list header is read the same way for all.
  return ops_of(load_record<ColumnRecord>(map->arena(), *addr), arena_);
}

// Returns the recorded document numbers in sorted order: position is the new row, content the old
// document. Keys 30, 10, 20 give {1, 2, 0}. That is the inverse of the old_to_new mapping which
// serialize_columns takes.
std::vector<uint32_t> ColumnarWriter::sort_order(std::string_view name, uint32_t num_docs, bool reversed) const {
  const std::string escaped = column_name(name);
  name = escaped;
  std::optional<ColumnRecord> record;
  // The default serves date columns, whose values are recorded as signed numbers. A numerical
  // column is looked up first and wins over a date column of the same name.
  NumericalType type = NumericalType::I64;
  if (auto addr = find_value(numerical_, numerical_.arena(), key_bytes(name))) {
    auto rec = load_record<NumericalRecord>(numerical_.arena(), *addr);
    record = rec.column;
    type = rec.state.final_type();
  } else if (auto dt = find_value(datetime_, datetime_.arena(), key_bytes(name))) {
    record = load_record<ColumnRecord>(datetime_.arena(), *dt);
  }
  // With neither a numerical nor a date column of this name the order is empty, which differs from
  // the num_docs entries returned otherwise.
  if (!record) return {};
  const std::vector<uint8_t> ops = ops_of(*record, arena_);
  // Keys are the column's stored numbers, which keep the values' order exactly; a narrower key
  // would tie distinct values (dates a minute apart) and leave the segment out of order.
  const uint64_t zero = numerical_to_stored(type == NumericalType::F64 ? NumericalValue::f64(0.0)
                                                                       : NumericalValue::u64(0),
                                            type);
  // Entry d belongs to document d, and documents without a value are filled in with the key of
  // zero, so they sort among real zeros. With -5 for document 0, 7 for document 2 and four
  // documents, ascending order is 0, 1, 3, 2. The filling works because append writes document
  // numbers in strictly ascending order.
  std::vector<std::pair<uint64_t, uint32_t>> keyed;
  keyed.reserve(num_docs);
  std::optional<uint32_t> current;
  for_each_op(ops, [&](const Op& op) {
    if (!op.is_value) {
      current = op.doc;
      return;
    }
    if (!current || *current >= num_docs) return;
    while (keyed.size() < *current) keyed.emplace_back(zero, static_cast<uint32_t>(keyed.size()));
    // g++ 12 -Wmaybe-uninitialized: a false report (stl_pair.h); `current` was checked above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    keyed.emplace_back(numerical_to_stored(decode_numerical(op.payload), type), *current);
#pragma GCC diagnostic pop
    // Only a document's first value counts: further ones find no current document and are skipped,
    // which keeps one key per document.
    current.reset();
  });
  while (keyed.size() < num_docs) keyed.emplace_back(zero, static_cast<uint32_t>(keyed.size()));
  // Descending order flips the comparison instead of reversing the result, so documents with equal
  // keys stay in recorded order both ways.
  if (reversed) {
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  } else {
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::vector<uint32_t> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

// The shared arena, which holds the operation lists and the dictionaries' entries, is added once
// at the start and not per column.
size_t ColumnarWriter::mem_usage() const {
  size_t total = arena_.mem_usage();
  for (const ArenaHashMap* m : {&numerical_, &datetime_, &bool_, &ip_, &bytes_, &str_}) total += m->mem_usage();
  for (const SharedArenaHashMap& d : dictionaries_) total += d.mem_usage();
  return total;
}

IoResult<std::vector<SerializedColumn>> ColumnarWriter::serialize_columns(
    uint32_t num_docs, const std::vector<uint32_t>* old_to_new) const {
  std::vector<SerializedColumn> out;
  // The returned reference is valid until the next call, because growing the vector may move its
  // elements; each column is therefore finished before another one is started.
  auto emit = [&](std::string_view name, ColumnType type) -> SerializedColumn& {
    SerializedColumn& c = out.emplace_back();
    prepare_column_key(name, type, c.key);
    c.type = type;
    return c;
  };
  // The names are views into the maps' arenas and stay valid here because this const walk inserts
  // nothing.
  auto name_of = [](std::span<const uint8_t> key) {
    return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
  };
  // Columns are gathered first so that a failing column stops the walk cleanly.
  struct Plain {
    std::string_view name;
    ColumnRecord record;
  };
  auto plain_columns = [&](const ArenaHashMap& map) {
    std::vector<Plain> cols;
    for_each_entry(map, map.arena(), [&](std::span<const uint8_t> key, uint32_t addr) {
      cols.push_back({name_of(key), load_record<ColumnRecord>(map.arena(), addr)});
    });
    return cols;
  };

  std::vector<std::pair<std::string_view, NumericalRecord>> numerical;
  for_each_entry(numerical_, numerical_.arena(), [&](std::span<const uint8_t> key, uint32_t addr) {
    numerical.emplace_back(name_of(key), load_record<NumericalRecord>(numerical_.arena(), addr));
  });
  for (const auto& [name, col] : numerical) {
    NumericalType t = col.state.final_type();
    auto ops = ops_of(col.column, arena_);
    // Every value is brought to the column's final type here, since its operation holds the type
    // it arrived with and one column may mix them.
    auto rows = rows_of<uint64_t>(ops, num_docs, old_to_new, [&](std::span<const uint8_t> p) {
      return numerical_to_stored(decode_numerical(p), t);
    });
    SerializedColumn& c = emit(name, static_cast<ColumnType>(t));
    std::vector<uint64_t> flat;
    auto index = index_for_rows(rows, written_cardinality(col.column, num_docs), flat);
    if (auto r = serialize_u64_column(index, flat, c.bytes); !r) return std::unexpected(r.error());
  }
  // Common path of date and boolean columns, which differ only in how a payload becomes a 64-bit
  // number.
  auto u64_column = [&](std::string_view name, ColumnType type, const ColumnRecord& record,
                        auto decode) -> IoResult<void> {
    auto ops = ops_of(record, arena_);
    auto rows = rows_of<uint64_t>(ops, num_docs, old_to_new, decode);
    SerializedColumn& c = emit(name, type);
    std::vector<uint64_t> flat;
    auto index = index_for_rows(rows, written_cardinality(record, num_docs), flat);
    return serialize_u64_column(index, flat, c.bytes);
  };
  for (const auto& [name, r] : plain_columns(datetime_)) {
    auto ok = u64_column(name, ColumnType::DateTime, r, [](std::span<const uint8_t> p) {
      return numerical_to_stored(decode_numerical(p), NumericalType::I64);
    });
    if (!ok) return std::unexpected(ok.error());
  }
  for (const auto& [name, r] : plain_columns(bool_)) {
    auto ok = u64_column(name, ColumnType::Bool, r, [](std::span<const uint8_t> p) -> uint64_t { return p[0] == 1 ? 1 : 0; });
    if (!ok) return std::unexpected(ok.error());
  }
  for (const auto& [name, r] : plain_columns(ip_)) {
    auto ops = ops_of(r, arena_);
    auto rows = rows_of<U128>(ops, num_docs, old_to_new, [](std::span<const uint8_t> p) {
      U128 v = 0;
      // The first byte becomes the most significant, so numeric order equals byte order. An
      // address of zeros ending in 1, 2 becomes 258.
      for (uint8_t b : p) v = (v << 8) | b;
      return v;
    });
    SerializedColumn& c = emit(name, ColumnType::IpAddr);
    std::vector<U128> flat;
    auto index = index_for_rows(rows, written_cardinality(r, num_docs), flat);
    if (auto ok = serialize_u128_column(index, flat, c.bytes); !ok) return std::unexpected(ok.error());
  }
  // Both kinds are serialized alike. The column's bytes hold just ordinals, and the sorted terms
  // travel beside them for assemble_columnar_file to build the dictionary from.
  for (auto [map, type] : {std::pair{&bytes_, ColumnType::Bytes}, std::pair{&str_, ColumnType::Str}}) {
    std::vector<std::pair<std::string_view, DictRecord>> cols;
    for_each_entry(*map, map->arena(), [&](std::span<const uint8_t> key, uint32_t addr) {
      cols.emplace_back(name_of(key), load_record<DictRecord>(map->arena(), addr));
    });
    for (const auto& [name, col] : cols) {
      std::vector<std::pair<std::string_view, uint32_t>> sorted;
      for_each_entry(dictionaries_[col.dictionary_id], arena_, [&](std::span<const uint8_t> term, uint32_t addr) {
        sorted.emplace_back(name_of(term), load_record<uint32_t>(arena_, addr));
      });
      // Orders by term bytes; terms are distinct within a dictionary, so the ids in the pairs do
      // not influence the result.
      std::sort(sorted.begin(), sorted.end());
      std::vector<uint64_t> ordinal_of(sorted.size());
      SerializedColumn& c = emit(name, type);
      for (size_t k = 0; k < sorted.size(); ++k) {
        // Maps an arrival id to its place in sorted order. If "beta" came first as id 0 and
        // "alpha" second as id 1, then ordinal_of is {1, 0}.
        ordinal_of[sorted[k].second] = k;
        c.sorted_terms.emplace_back(sorted[k].first);
      }
      auto ops = ops_of(col.column, arena_);
      auto rows = rows_of<uint64_t>(ops, num_docs, old_to_new, [&](std::span<const uint8_t> p) {
        return ordinal_of[le_number(p)];
      });
      if (col.sort_values_within_row) {
        // Ordinals follow the order of the terms, so sorting the numbers sorts the terms; repeated
        // terms in a row are kept.
        for (auto& row : rows) std::sort(row.begin(), row.end());
      }
      std::vector<uint64_t> flat;
      auto index = index_for_rows(rows, written_cardinality(col.column, num_docs), flat);
      if (auto ok = serialize_u64_column(index, flat, c.bytes); !ok) return std::unexpected(ok.error());
    }
  }
  // The columns were gathered type by type, while the directory needs them in key order. Sorting
  // also brings equal keys together, so the loop below finds any clash by comparing neighbours.
  std::sort(out.begin(), out.end(), [](const SerializedColumn& a, const SerializedColumn& b) { return a.key < b.key; });
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i - 1].key == out[i].key) {
      return std::unexpected(refused("Two column names share one key in the columnar file"));
    }
  }
  return out;
}

}  // namespace quernix::columnar

#include "quernix/columnar/columnar_writer.h"

#include <algorithm>

#include "quernix/columnar/column_serializer.h"
#include "quernix/common/vint.h"

namespace quernix::columnar {

namespace {

IoError refused(std::string message) { return IoError::custom(IoErrorKind::InvalidInput, std::move(message)); }

IoResult<void> check_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::unexpected(refused("key may not contain the 0 byte"));
  return {};
}

// Little-endian without high zero bytes.
void append_min_le(uint64_t v, std::vector<uint8_t>& out) {
  while (v != 0) {
    out.push_back(static_cast<uint8_t>(v));
    v >>= 8;
  }
}
uint8_t min_le_len(uint64_t v) {
  uint8_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 8;
  }
  return n;
}

void append_new_doc(uint32_t doc, std::vector<uint8_t>& ops) {
  ops.push_back(min_le_len(doc));
  append_min_le(doc, ops);
}

void append_numerical(NumericalValue v, std::vector<uint8_t>& ops) {
  uint64_t payload = v.bits;
  if (v.type == NumericalType::I64) {
    int64_t s = v.as_i64();
    payload = (static_cast<uint64_t>(s) << 1) ^ static_cast<uint64_t>(s >> 63);
  }
  uint8_t len = v.type == NumericalType::F64 ? 8 : min_le_len(payload);
  ops.push_back(static_cast<uint8_t>(0x40 | (len + 1)));
  ops.push_back(static_cast<uint8_t>(v.type));
  for (uint8_t i = 0; i < len; ++i) ops.push_back(static_cast<uint8_t>(payload >> (8 * i)));
}

// The column step: a NewDoc for a document's first value, the cardinality raised as seen.
void start_value(ColumnarWriter::Record& r, uint32_t doc) {
  uint32_t expected = r.last_doc ? *r.last_doc + 1 : 0;
  if (r.last_doc && doc <= *r.last_doc) {
    r.cardinality = Cardinality::Multivalued;
    return;
  }
  if (doc > expected) r.cardinality = std::max(r.cardinality, Cardinality::Optional);
  r.last_doc = doc;
  append_new_doc(doc, r.ops);
}

struct Op {
  bool is_value = false;
  uint32_t doc = 0;
  std::span<const uint8_t> payload;
};

// Decodes one column's stream; the writer alone produced it, so a bad byte is damaged memory.
template <class F>
void for_each_op(const std::vector<uint8_t>& ops, F&& f) {
  size_t i = 0;
  while (i < ops.size()) {
    uint8_t meta = ops[i++];
    if (meta & 0x80) panic("Invalid op metadata byte");
    size_t len = meta & 0x3F;
    if (i + len > ops.size()) panic("Invalid op metadata byte");
    std::span<const uint8_t> payload(ops.data() + i, len);
    i += len;
    Op op{(meta & 0x40) != 0, 0, payload};
    if (!op.is_value) {
      for (size_t k = 0; k < len; ++k) op.doc |= uint32_t{payload[k]} << (8 * k);
    }
    f(op);
  }
}

uint64_t le_number(std::span<const uint8_t> bytes) {
  uint64_t v = 0;
  for (size_t k = 0; k < bytes.size(); ++k) v |= uint64_t{bytes[k]} << (8 * k);
  return v;
}

NumericalValue decode_numerical(std::span<const uint8_t> payload) {
  auto type = static_cast<NumericalType>(payload[0]);
  uint64_t raw = le_number(payload.subspan(1));
  if (type == NumericalType::I64) raw = (raw >> 1) ^ (~(raw & 1) + 1);
  return {type, raw};
}

// Per new row, the decoded values in recorded order. A row outside the mapping is a broken
// contract of the segment writer.
template <class T, class Decode>
std::vector<std::vector<T>> rows_of(const ColumnarWriter::Record& r, uint32_t num_docs,
                                    const std::vector<uint32_t>* old_to_new, Decode&& decode) {
  std::vector<std::vector<T>> rows(num_docs);
  uint32_t current = 0;
  for_each_op(r.ops, [&](const Op& op) {
    if (!op.is_value) {
      if (old_to_new) {
        if (op.doc >= old_to_new->size()) panic("a row outside the document mapping");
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
Cardinality written_cardinality(const ColumnarWriter::Record& r, uint32_t num_docs) {
  uint64_t covered = r.last_doc ? uint64_t{*r.last_doc} + 1 : 0;
  if (r.cardinality != Cardinality::Multivalued && covered < num_docs) return Cardinality::Optional;
  return r.cardinality;
}

}  // namespace

std::vector<uint8_t> dictionary_column(std::span<const uint8_t> dictionary_sstable,
                                       std::span<const uint8_t> ordinal_column) {
  std::vector<uint8_t> out(dictionary_sstable.begin(), dictionary_sstable.end());
  out.insert(out.end(), ordinal_column.begin(), ordinal_column.end());
  append_u32_le(static_cast<uint32_t>(dictionary_sstable.size()), out);
  return out;
}

NumericalType ColumnarWriter::NumericalState::final_type() const {
  if (forced) return *forced;
  if (fits_signed) return NumericalType::I64;
  if (fits_unsigned) return NumericalType::U64;
  return NumericalType::F64;
}

IoResult<void> ColumnarWriter::record_column_type(std::string_view name, ColumnType type,
                                                  bool sort_values_within_row) {
  if (auto ok = check_name(name); !ok) return ok;
  std::string key(name);
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: {
      auto t = static_cast<NumericalType>(type);
      auto [it, created] = numerical_.try_emplace(key);
      NumericalState& s = it->second.state;
      if (!created) {
        bool accepted = s.forced ? *s.forced == t
                                 : (t == NumericalType::F64 || (t == NumericalType::U64 && s.fits_unsigned) ||
                                    (t == NumericalType::I64 && s.fits_signed));
        if (!accepted) {
          return std::unexpected(
              refused("assertion failed: self.compatible_numerical_types.is_type_accepted(numerical_type)"));
        }
      }
      s.forced = t;
      return {};
    }
    case ColumnType::DateTime: datetime_.try_emplace(key); return {};
    case ColumnType::Bool: bool_.try_emplace(key); return {};
    case ColumnType::IpAddr: ip_.try_emplace(key); return {};
    case ColumnType::Bytes: bytes_[key].sort_values_within_row = sort_values_within_row; return {};
    case ColumnType::Str: str_[key].sort_values_within_row = sort_values_within_row; return {};
  }
  return {};
}

IoResult<void> ColumnarWriter::record_numerical(uint32_t doc, std::string_view name, NumericalValue value) {
  if (auto ok = check_name(name); !ok) return ok;
  NumericalColumn& c = numerical_[std::string(name)];
  NumericalState& s = c.state;
  if (s.forced) {
    if (*s.forced != value.type) {
      return std::unexpected(refused("Input type forbidden. This column has been forced to type " +
                                     std::string(numerical_type_name(*s.forced)) + ", received " + value.debug()));
    }
  } else {
    switch (value.type) {
      case NumericalType::I64:
        if (value.as_i64() < 0) s.fits_unsigned = false;
        break;
      case NumericalType::U64:
        if (!(value.bits < 9'223'372'036'854'775'807ull)) s.fits_signed = false;
        break;
      case NumericalType::F64:
        s.fits_signed = false;
        s.fits_unsigned = false;
        break;
    }
  }
  start_value(c.record, doc);
  append_numerical(value, c.record.ops);
  return {};
}

IoResult<void> ColumnarWriter::record_datetime(uint32_t doc, std::string_view name, int64_t nanos) {
  if (auto ok = check_name(name); !ok) return ok;
  Record& r = datetime_[std::string(name)];
  start_value(r, doc);
  append_numerical(NumericalValue::i64(nanos), r.ops);
  return {};
}

IoResult<void> ColumnarWriter::record_bool(uint32_t doc, std::string_view name, bool value) {
  if (auto ok = check_name(name); !ok) return ok;
  Record& r = bool_[std::string(name)];
  start_value(r, doc);
  r.ops.push_back(0x41);
  r.ops.push_back(value ? 1 : 0);
  return {};
}

IoResult<void> ColumnarWriter::record_ip_addr(uint32_t doc, std::string_view name,
                                              const std::array<uint8_t, 16>& address) {
  if (auto ok = check_name(name); !ok) return ok;
  Record& r = ip_[std::string(name)];
  start_value(r, doc);
  r.ops.push_back(0x50);
  r.ops.insert(r.ops.end(), address.begin(), address.end());
  return {};
}

IoResult<void> ColumnarWriter::record_term(std::map<std::string, DictColumn>& map, uint32_t doc,
                                           std::string_view name, std::string_view term) {
  DictColumn& c = map[std::string(name)];
  term = term.substr(0, 65535);
  auto [it, created] = c.terms.try_emplace(std::string(term), static_cast<uint32_t>(c.terms.size()));
  if (created) c.term_bytes += term.size();
  start_value(c.record, doc);
  uint32_t id = it->second;
  c.record.ops.push_back(static_cast<uint8_t>(0x40 | min_le_len(id)));
  append_min_le(id, c.record.ops);
  return {};
}

IoResult<void> ColumnarWriter::record_bytes(uint32_t doc, std::string_view name, std::span<const uint8_t> value) {
  if (auto ok = check_name(name); !ok) return ok;
  return record_term(bytes_, doc, name,
                     std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

IoResult<void> ColumnarWriter::record_str(uint32_t doc, std::string_view name, std::string_view value) {
  return record_term(str_, doc, name, value);
}

std::vector<uint32_t> ColumnarWriter::sort_order(std::string_view name, uint32_t num_docs, bool reversed) const {
  const Record* record = nullptr;
  NumericalType type = NumericalType::I64;
  if (auto it = numerical_.find(std::string(name)); it != numerical_.end()) {
    record = &it->second.record;
    type = it->second.state.final_type();
  } else if (auto dt = datetime_.find(std::string(name)); dt != datetime_.end()) {
    record = &dt->second;
  }
  if (!record) return {};
  // Keys are the column's stored numbers, which keep the values' order exactly; a narrower key
  // would tie distinct values (dates a minute apart) and leave the segment out of order.
  const uint64_t zero = numerical_to_stored(type == NumericalType::F64 ? NumericalValue::f64(0.0)
                                                                       : NumericalValue::u64(0),
                                            type);
  std::vector<std::pair<uint64_t, uint32_t>> keyed;
  keyed.reserve(num_docs);
  std::optional<uint32_t> current;
  for_each_op(record->ops, [&](const Op& op) {
    if (!op.is_value) {
      current = op.doc;
      return;
    }
    if (!current || *current >= num_docs) return;
    while (keyed.size() < *current) keyed.emplace_back(zero, static_cast<uint32_t>(keyed.size()));
    keyed.emplace_back(numerical_to_stored(decode_numerical(op.payload), type), *current);
    current.reset();
  });
  while (keyed.size() < num_docs) keyed.emplace_back(zero, static_cast<uint32_t>(keyed.size()));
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

size_t ColumnarWriter::mem_usage() const {
  size_t total = 0;
  auto add = [&](const std::string& name, const Record& r) { total += name.size() + sizeof(Record) + r.ops.capacity(); };
  for (const auto& [n, c] : numerical_) add(n, c.record);
  for (const auto& [n, r] : datetime_) add(n, r);
  for (const auto& [n, r] : bool_) add(n, r);
  for (const auto& [n, r] : ip_) add(n, r);
  for (const auto* m : {&bytes_, &str_}) {
    for (const auto& [n, c] : *m) {
      add(n, c.record);
      total += c.term_bytes + c.terms.size() * (sizeof(std::string) + 16);
    }
  }
  return total;
}

IoResult<std::vector<SerializedColumn>> ColumnarWriter::serialize_columns(
    uint32_t num_docs, const std::vector<uint32_t>* old_to_new) const {
  std::vector<SerializedColumn> out;
  auto emit = [&](std::string_view name, ColumnType type) -> SerializedColumn& {
    SerializedColumn& c = out.emplace_back();
    prepare_column_key(name, type, c.key);
    c.type = type;
    return c;
  };
  for (const auto& [name, col] : numerical_) {
    NumericalType t = col.state.final_type();
    auto rows = rows_of<uint64_t>(col.record, num_docs, old_to_new, [&](std::span<const uint8_t> p) {
      return numerical_to_stored(decode_numerical(p), t);
    });
    SerializedColumn& c = emit(name, static_cast<ColumnType>(t));
    std::vector<uint64_t> flat;
    auto index = index_for_rows(rows, written_cardinality(col.record, num_docs), flat);
    if (auto r = serialize_u64_column(index, flat, c.bytes); !r) return std::unexpected(r.error());
  }
  auto u64_column = [&](const std::string& name, ColumnType type, const Record& record, auto decode) -> IoResult<void> {
    auto rows = rows_of<uint64_t>(record, num_docs, old_to_new, decode);
    SerializedColumn& c = emit(name, type);
    std::vector<uint64_t> flat;
    auto index = index_for_rows(rows, written_cardinality(record, num_docs), flat);
    return serialize_u64_column(index, flat, c.bytes);
  };
  for (const auto& [name, r] : datetime_) {
    auto ok = u64_column(name, ColumnType::DateTime, r, [](std::span<const uint8_t> p) {
      return numerical_to_stored(decode_numerical(p), NumericalType::I64);
    });
    if (!ok) return std::unexpected(ok.error());
  }
  for (const auto& [name, r] : bool_) {
    auto ok = u64_column(name, ColumnType::Bool, r, [](std::span<const uint8_t> p) -> uint64_t { return p[0] == 1 ? 1 : 0; });
    if (!ok) return std::unexpected(ok.error());
  }
  for (const auto& [name, r] : ip_) {
    auto rows = rows_of<U128>(r, num_docs, old_to_new, [](std::span<const uint8_t> p) {
      U128 v = 0;
      for (uint8_t b : p) v = (v << 8) | b;
      return v;
    });
    SerializedColumn& c = emit(name, ColumnType::IpAddr);
    std::vector<U128> flat;
    auto index = index_for_rows(rows, written_cardinality(r, num_docs), flat);
    if (auto ok = serialize_u128_column(index, flat, c.bytes); !ok) return std::unexpected(ok.error());
  }
  for (auto [map, type] : {std::pair{&bytes_, ColumnType::Bytes}, std::pair{&str_, ColumnType::Str}}) {
    for (const auto& [name, col] : *map) {
      std::vector<std::pair<std::string_view, uint32_t>> sorted(col.terms.begin(), col.terms.end());
      std::sort(sorted.begin(), sorted.end());
      std::vector<uint64_t> ordinal_of(sorted.size());
      SerializedColumn& c = emit(name, type);
      for (size_t k = 0; k < sorted.size(); ++k) {
        ordinal_of[sorted[k].second] = k;
        c.sorted_terms.emplace_back(sorted[k].first);
      }
      auto rows = rows_of<uint64_t>(col.record, num_docs, old_to_new, [&](std::span<const uint8_t> p) {
        return ordinal_of[le_number(p)];
      });
      if (col.sort_values_within_row) {
        for (auto& row : rows) std::sort(row.begin(), row.end());
      }
      std::vector<uint64_t> flat;
      auto index = index_for_rows(rows, written_cardinality(col.record, num_docs), flat);
      if (auto ok = serialize_u64_column(index, flat, c.bytes); !ok) return std::unexpected(ok.error());
    }
  }
  std::sort(out.begin(), out.end(), [](const SerializedColumn& a, const SerializedColumn& b) { return a.key < b.key; });
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i - 1].key == out[i].key) {
      return std::unexpected(refused("Two column names share one key in the columnar file"));
    }
  }
  return out;
}

}  // namespace quernix::columnar

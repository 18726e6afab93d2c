/*
 * Packs serialized columns into one byte buffer and reads such a buffer back. Writing appends the
 * column bytes one after another, then a directory of their ranges and a fixed-size footer.
 * Reading runs the other way: ColumnarReader::open checks the footer and opens the directory,
 * collect turns directory entries into handles over slices of the column data, and a handle
 * decodes its column when it is opened. Copies of a reader share the directory and a mutex-guarded
 * cache of opened columns. The coercion helpers keep a column's index and change how its values
 * are presented.
 */
#include "quernix/columnar/columnar_file.h"

#include <algorithm>

#include "quernix/common/vint.h"
#include "quernix/sstable/sstable_writer.h"

namespace quernix::columnar {

namespace {
// Compared before open uses any other footer field, so foreign bytes are refused before a length
// is taken from them.
constexpr uint8_t kMagic[4] = {0x02, 0x71, 0x77, 0x42};
}  // namespace

// The row mapping is used up by serialize_columns; assembly receives values that already sit in
// their new rows.
IoResult<std::vector<uint8_t>> write_columnar_file(const ColumnarWriter& writer, uint32_t num_docs,
                                                   const std::vector<uint32_t>* old_to_new) {
  auto columns = writer.serialize_columns(num_docs, old_to_new);
  if (!columns) return std::unexpected(columns.error());
  return assemble_columnar_file(*columns, num_docs);
}

IoResult<std::vector<uint8_t>> assemble_columnar_file(const std::vector<SerializedColumn>& columns,
                                                      uint32_t num_docs) {
  std::vector<uint8_t> out;
  SSTableWriter directory(std::make_unique<RangeValueWriter>());
  // The directory writer owns this object. Each pass of the loop must write one range here and
  // insert one key, or keys and ranges would no longer pair up.
  auto& ranges = static_cast<RangeValueWriter&>(directory.values());
  for (const auto& c : columns) {
    const uint64_t start = out.size();
    // For these two types the serialized bytes hold just the ordinals, so the dictionary is built
    // here from the sorted terms and framed together with them.
    if (c.type == ColumnType::Bytes || c.type == ColumnType::Str) {
      SSTableWriter dict(std::make_unique<UnitValueWriter>());
      for (const auto& term : c.sorted_terms) {
        auto r = dict.insert(std::string_view(term));
        if (!r) return std::unexpected(r.error());
      }
      auto table = dict.finish();
      if (!table) return std::unexpected(table.error());
      auto framed = dictionary_column(*table, c.bytes);
      out.insert(out.end(), framed.begin(), framed.end());
    } else {
      out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    }
    // Ranges are half-open and relative to the start of the file. A first column of 10 bytes and a
    // second of 6 get 0..10 and 10..16.
    ranges.write(start, out.size());
    auto r = directory.insert(std::span<const uint8_t>(c.key));
    if (!r) return std::unexpected(r.error());
  }
  auto table = directory.finish();
  if (!table) return std::unexpected(table.error());
  out.insert(out.end(), table->begin(), table->end());
  // The length of the column data is not stored: open derives it by subtracting the directory and
  // the 20 footer bytes from the file size.
  append_u64_le(table->size(), out);
  append_u32_le(num_docs, out);
  append_u32_le(1, out);
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  return out;
}

// Has three outcomes: an error when the dictionary lookup fails, an empty optional when there is
// no such ordinal, and otherwise the term's bytes unchanged, which need not be text.
IoResult<std::optional<std::string>> BytesColumn::term(uint64_t ordinal) const {
  auto key = dictionary->ord_to_term(ordinal);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::optional<std::string>{};
  return std::optional<std::string>(std::string((*key)->begin(), (*key)->end()));
}

IoResult<BytesColumn> open_column_bytes(const OwnedBytes& bytes, uint32_t num_rows) {
  // Keeps the size() - 4 below from wrapping around on a tiny slice.
  if (bytes.size() < 4) return std::unexpected(invalid_data("Column too short"));
  uint32_t dict_len = load_u32_le(bytes.data() + bytes.size() - 4);
  // The split is found from the end. With 50 bytes and a stored length of 30, the dictionary is
  // 0..30, the ordinals 30..46 and the length field 46..50; a stored length above 46 is refused.
  if (dict_len > bytes.size() - 4) return std::unexpected(invalid_data("Dictionary length out of bounds"));
  auto dict = SSTable::open(bytes.slice_to(dict_len), SSTableValueKind::Unit);
  if (!dict) return std::unexpected(dict.error());
  auto ords = open_column_u64(bytes.slice(dict_len, bytes.size() - 4), num_rows);
  if (!ords) return std::unexpected(ords.error());
  const uint64_t num_terms = dict->num_keys();
  // A column without values has no maximum to compare, so it passes even when its dictionary is
  // empty.
  if (ords->values->num_vals() > 0 && ords->values->max_value() >= num_terms) {
    return std::unexpected(invalid_data("Term ordinal outside its dictionary"));
  }
  // The header's maximum is not proof: check the stored ordinals themselves once.
  bool inside = true;
  // The flag holds the verdict of the latest batch, not of all batches so far. That is enough
  // because the callback returns it, and the walk has to end at the first false.
  for_each_batch<uint64_t>(*ords->values, 0, ords->values->num_vals(),
                           [&](uint32_t, std::span<const uint64_t> batch) {
                             uint64_t top = 0;
                             for (uint64_t o : batch) top = std::max(top, o);
                             inside = top < num_terms;
                             return inside;
                           });
  if (!inside) return std::unexpected(invalid_data("Term ordinal outside its dictionary"));
  return BytesColumn{std::make_shared<SSTable>(std::move(*dict)), std::move(*ords)};
}

std::optional<DynamicColumn> coerce_numerical(const DynamicColumn& column, NumericalType target) {
  if (const auto* i = std::get_if<Column<int64_t>>(&column)) {
    switch (target) {
      case NumericalType::I64: return column;
      case NumericalType::U64: {
        // Yields nothing when a value is negative, and that refusal is passed on as nullopt.
        auto v = coerce_to_u64(i->values);
        if (!v) return std::nullopt;
        return DynamicColumn(Column<uint64_t>{i->index, *v});
      }
      case NumericalType::F64: return DynamicColumn(Column<double>{i->index, *coerce_to_f64(i->values)});
    }
  }
  if (const auto* u = std::get_if<Column<uint64_t>>(&column)) {
    switch (target) {
      case NumericalType::U64: return column;
      case NumericalType::I64: {
        auto v = coerce_to_i64(u->values);
        if (!v) return std::nullopt;
        return DynamicColumn(Column<int64_t>{u->index, *v});
      }
      case NumericalType::F64: return DynamicColumn(Column<double>{u->index, *coerce_to_f64(u->values)});
    }
  }
  // Everything else ends in nullopt: F64 to an integer type, and Bool, DateTime, address, Bytes
  // and Str columns whatever the target.
  if (std::holds_alternative<Column<double>>(column) && target == NumericalType::F64) return column;
  return std::nullopt;
}

std::optional<Column<uint64_t>> to_u64_column(const DynamicColumn& column) {
  return std::visit([](const auto& c) -> std::optional<Column<uint64_t>> {
    using C = std::decay_t<decltype(c)>;
    // The test has to be made at compile time: BytesColumn and StrColumn have no index or values
    // of their own, so the first branch would not compile for them.
    if constexpr (std::is_same_v<C, Column<bool>> || std::is_same_v<C, Column<int64_t>> ||
                  std::is_same_v<C, Column<uint64_t>> || std::is_same_v<C, Column<double>> ||
                  std::is_same_v<C, Column<DateTimeNanos>>) {
      using T = typename decltype(c.values)::element_type;
      using V = std::remove_const_t<T>;
      using Value = decltype(std::declval<V>().get_val(0));
      // The view is built over the column's shared values and the index is taken as it is, so rows
      // keep their positions.
      return Column<uint64_t>{c.index, std::make_shared<U64View<Value>>(c.values)};
    } else {
      return std::nullopt;
    }
  }, column);
}

IoResult<DynamicColumn> DynamicColumnHandle::open() const {
  // Moves any typed result into the variant and carries its error over, so the cases below differ
  // just in how they decode.
  auto wrap = [](auto r) -> IoResult<DynamicColumn> {
    if (!r) return std::unexpected(r.error());
    return DynamicColumn(std::move(*r));
  };
  switch (type) {
    case ColumnType::U64: return wrap(open_column_u64(bytes, num_rows));
    case ColumnType::I64: return wrap(open_column_mapped<int64_t>(bytes, num_rows));
    case ColumnType::F64: return wrap(open_column_mapped<double>(bytes, num_rows));
    case ColumnType::Bool: return wrap(open_column_mapped<bool>(bytes, num_rows));
    case ColumnType::DateTime: return wrap(open_column_mapped<DateTimeNanos>(bytes, num_rows));
    case ColumnType::IpAddr: return wrap(open_column_u128(bytes, num_rows));
    case ColumnType::Bytes: return wrap(open_column_bytes(bytes, num_rows));
    // Str shares the Bytes decoding but needs its own wrapper, because the variant's alternative
    // is what tells callers that the terms are strings.
    case ColumnType::Str: {
      auto b = open_column_bytes(bytes, num_rows);
      if (!b) return std::unexpected(b.error());
      return DynamicColumn(StrColumn{std::move(*b)});
    }
  }
  return std::unexpected(invalid_data("Failed to read codec type"));
}

IoResult<ColumnarReader> ColumnarReader::open(OwnedBytes file) {
  if (file.size() < 20) return std::unexpected(invalid_data("Columnar file too short"));
  const uint8_t* tail = file.data() + file.size() - 20;
  if (!std::equal(std::begin(kMagic), std::end(kMagic), tail + 16)) {
    return std::unexpected(invalid_data("Columnar file without its magic bytes"));
  }
  if (load_u32_le(tail + 12) != 1) return std::unexpected(invalid_data("Unknown columnar format version"));
  uint64_t dict_len = load_u64_le(tail);
  // Must come before the subtraction below, which would wrap around for a length larger than the
  // file. A 52-byte file with a 32-byte directory gives 52 - 20 - 32 = 0 bytes of column data.
  if (dict_len > file.size() - 20) return std::unexpected(invalid_data("Column directory length out of bounds"));
  size_t data_len = file.size() - 20 - dict_len;
  auto directory = SSTable::open(file.slice(data_len, file.size() - 20), SSTableValueKind::Range);
  if (!directory) return std::unexpected(directory.error());
  ColumnarReader reader;
  reader.column_data_ = file.slice_to(data_len);
  reader.directory_ = std::make_shared<SSTable>(std::move(*directory));
  reader.cache_ = std::make_shared<ColumnCache>();
  reader.num_rows_ = load_u32_le(tail + 8);
  return reader;
}

IoResult<DynamicColumn> ColumnarReader::open_column(const DynamicColumnHandle& handle) const {
  // A column is identified by where its bytes start, so two separate lookups of one name meet the
  // same cache entry. This holds for handles of this reader's file or of its copies, which is why
  // others must not be passed in.
  const auto key = std::make_pair(handle.bytes.data(), handle.type);
  {
    std::lock_guard lock(cache_->mutex);
    auto it = cache_->columns.find(key);
    if (it != cache_->columns.end()) return it->second;
  }
  // Opened outside the lock: two first uses may both open, and the first to finish is kept.
  auto column = handle.open();
  if (!column) return column;
  std::lock_guard lock(cache_->mutex);
  return cache_->columns.emplace(key, std::move(*column)).first->second;
}

IoResult<std::vector<ColumnarReader::Entry>> ColumnarReader::collect(SSTableStreamer stream) const {
  std::vector<Entry> out;
  while (stream.advance()) {
    const auto& key = stream.key();
    // Guards key.back() below, which needs at least one byte.
    if (key.empty()) return std::unexpected(invalid_data("Empty column name."));
    uint8_t code = key.back();
    auto type = column_type_from_code(code);
    if (!type) return std::unexpected(invalid_data("Unknown column code `" + std::to_string(code) + "`"));
    // A key is the name, a 0 byte and the type code, so two bytes are the minimum and stand for an
    // empty name.
    if (key.size() < 2 || key[key.size() - 2] != 0) return std::unexpected(invalid_data("Malformed column key"));
    const auto [start, end] = stream.range();
    // Both ends come from the file, so they are checked before the slice is taken; start == end is
    // a legal empty range.
    if (start > end || end > column_data_.size()) {
      return std::unexpected(invalid_data("Column range outside the column data"));
    }
    out.push_back({std::string(key.begin(), key.end() - 2),
                   DynamicColumnHandle{column_data_.slice(start, end), *type, num_rows_}});
  }
  // The loop also stops when the stream fails; without this check a damaged directory would pass
  // for a shorter one.
  if (stream.error()) return std::unexpected(*stream.error());
  return out;
}

IoResult<std::vector<DynamicColumnHandle>> ColumnarReader::read_columns(std::string_view name) const {
  // The bounds are the name followed by 0 and by 1. For "a" this covers the keys of "a" in every
  // type, but not "ab" or "a.json", whose second byte is above 1. The name is not escaped here, so
  // it must be given as the key holds it.
  std::vector<uint8_t> lower(name.begin(), name.end()), upper(name.begin(), name.end());
  lower.push_back(0);
  upper.push_back(1);
  auto entries = collect(directory_->stream(lower, upper));
  if (!entries) return std::unexpected(entries.error());
  std::vector<DynamicColumnHandle> out;
  for (auto& e : *entries) out.push_back(std::move(e.handle));
  return out;
}

IoResult<std::vector<ColumnarReader::Entry>> ColumnarReader::list_columns() const {
  return collect(directory_->stream());
}

}  // namespace quernix::columnar

/*
 * Converts values and whole documents to their stored bytes and back. Reading takes a type code
 * and dispatches on it in read_value, which comes back through read_typed for the contents of
 * arrays and objects; the readers share one cursor, passed by reference and shortened by what each
 * consumes, so the order of the reads is the layout. Writing goes through
 * stored_value_write_value, and the public writers wrap it in all_or_nothing, so a refused value
 * leaves no bytes behind. The type codes are plain numbers in both directions and must be changed
 * together. Code 8, a JSON object kept as text, is read but not written.
 */
#include "quernix/schema/stored_value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "quernix/common/utf8.h"

namespace quernix {
namespace {

using T = DocStoreValueType;

DeserializeError corrupted(IoError e) { return DeserializeError::from_io_error(std::move(e)); }
DeserializeError eof() { return corrupted(unexpected_eof("failed to fill whole buffer")); }


DeserializeResult<std::uint8_t> read_byte(ByteSpan& cursor) {
  if (cursor.empty()) return std::unexpected(eof());
  std::uint8_t b = cursor[0];
  cursor = cursor.subspan(1);
  return b;
}

DeserializeResult<std::uint64_t> read_fixed_u64(ByteSpan& cursor) {
  auto v = read_u64_le(cursor);
  if (!v) return std::unexpected(corrupted(v.error()));
  return *v;
}

// The count is not compared with the bytes left, so callers must bound what they reserve or copy
// from it.
DeserializeResult<std::uint64_t> read_count(ByteSpan& cursor) {
  auto v = read_stored_vint(cursor);
  if (!v) return std::unexpected(corrupted(v.error()));
  return *v;
}

// Declared ahead because read_typed and read_value call each other.
DeserializeResult<OwnedValue> read_value(ByteSpan& cursor, T type, std::size_t depth);

DeserializeResult<OwnedValue> read_typed(ByteSpan& cursor, std::size_t depth) {
  auto type = read_value_type_code(cursor);
  if (!type) return std::unexpected(type.error());
  return read_value(cursor, *type, depth);
}

// The count covers keys and values together, so two entries are stored as 4. The depth is that of
// the object itself, already raised by the caller, and is passed to the values unchanged.
DeserializeResult<OwnedValue> read_object_entries(ByteSpan& cursor, std::uint64_t count,
                                                  std::size_t depth) {
  OwnedValue::Object object;
  std::uint64_t consumed = 0;
  while (consumed < count) {
    // An odd count leaves a key without its value: damaged data.
    if (count - consumed < 2)
      return std::unexpected(corrupted(invalid_data("object entry without a value")));
    auto key_type = read_value_type_code(cursor);
    if (!key_type) return std::unexpected(key_type.error());
    // A key carries a type code like a value does, but no code other than String is accepted, not
    // even Facet, whose layout is the same.
    if (*key_type != T::String)
      return std::unexpected(DeserializeError::type_mismatch(T::String, *key_type));
    auto key = read_len_prefixed_text(cursor);
    if (!key) return std::unexpected(corrupted(key.error()));
    auto value = read_typed(cursor, depth);
    if (!value) return std::unexpected(value.error());
    // When a key occurs twice, the later value replaces the earlier one.
    object.insert_or_assign(std::move(*key), std::move(*value));
    consumed += 2;
  }
  return OwnedValue::object(std::move(object));
}

// The JSON text has no stored length, so the parser is given all remaining bytes and reports
// through consumed where the object ended. The next field of the record starts right there.
DeserializeResult<OwnedValue> read_legacy_json_object(ByteSpan& cursor, std::size_t depth) {
  std::string_view bytes(reinterpret_cast<const char*>(cursor.data()), cursor.size());
  std::size_t consumed = 0;
  // The object's own levels count from here, so the whole stored value stays within the cap.
  std::size_t budget = kMaxStoredDepth + 1 - depth;
  // The caller has checked that depth is at most kMaxStoredDepth, so the subtraction cannot wrap
  // and leaves at least 1. An object standing directly in a document arrives with depth 1 and gets
  // 127 levels.
  auto parsed = json::parse_object_prefix(bytes, consumed, budget);
  if (!parsed) return std::unexpected(DeserializeError::custom(parsed.error().to_string()));
  // Moved only after a successful parse; the bytes decoded from here on come from the local
  // buffer, not from the record.
  cursor = cursor.subspan(consumed);
  // Re-encode in the current layout and decode that, so legacy values come back exactly as
  // values stored today would (date-times at whole microseconds, for one).
  OwnedValue object = OwnedValue::from_json(std::move(*parsed));
  std::vector<std::uint8_t> buffer;
  if (auto w = serialize_value_binary(buffer, as_value(object)); !w)
    return std::unexpected(corrupted(w.error()));
  ByteSpan inner(buffer);
  inner = inner.subspan(1);  // the object's code
  auto count = read_count(inner);
  if (!count) return std::unexpected(count.error());
  return read_object_entries(inner, *count, depth);
}

// Expects the type code to be consumed already. The depth is the number of arrays and objects
// around this value, 0 for a value standing directly in a document.
DeserializeResult<OwnedValue> read_value(ByteSpan& cursor, T type, std::size_t depth) {
  switch (type) {
    case T::Null:
      return OwnedValue::null();
    case T::String:
    case T::Facet: {
      auto text = read_len_prefixed_text(cursor);
      if (!text) return std::unexpected(corrupted(text.error()));
      if (type == T::String) return OwnedValue::str(std::move(*text));
      return OwnedValue::facet(Facet::from_encoded(std::move(*text)));
    }
    case T::U64: {
      auto v = read_fixed_u64(cursor);
      if (!v) return std::unexpected(v.error());
      return OwnedValue::u64(*v);
    }
    case T::I64: {
      auto v = read_fixed_u64(cursor);
      if (!v) return std::unexpected(v.error());
      // Signed numbers are stored as their two's complement bits, so eight 0xFF bytes read back as
      // -1.
      return OwnedValue::i64(static_cast<std::int64_t>(*v));
    }
    case T::F64: {
      auto v = read_fixed_u64(cursor);
      if (!v) return std::unexpected(v.error());
      return OwnedValue::f64(u64_to_f64(*v));
    }
    case T::Date: {
      auto v = read_fixed_u64(cursor);
      if (!v) return std::unexpected(v.error());
      // Microseconds written from a nanosecond count always fit back; damaged ones saturate.
      return OwnedValue::date(DateTime::from_timestamp_micros(static_cast<std::int64_t>(*v)));
    }
    case T::Bool: {
      auto b = read_byte(cursor);
      if (!b) return std::unexpected(b.error());
      // Bytes other than 0 and 1 are refused rather than taken as true.
      if (*b > 1)
        return std::unexpected(
            corrupted(invalid_data("invalid bool value on deserialization, data corrupted")));
      return OwnedValue::boolean(*b == 1);
    }
    case T::Bytes: {
      auto len = read_count(cursor);
      if (!len) return std::unexpected(len.error());
      // Stricter than for texts: a length beyond the record is an error, not a shorter value. The
      // test must come before the casts below, since it bounds the length by the size of the
      // cursor.
      if (*len > cursor.size()) return std::unexpected(eof());
      std::vector<std::uint8_t> bytes(cursor.begin(), cursor.begin() + static_cast<std::ptrdiff_t>(*len));
      cursor = cursor.subspan(static_cast<std::size_t>(*len));
      return OwnedValue::bytes(std::move(bytes));
    }
    case T::IpAddr: {
      if (cursor.size() < 16) return std::unexpected(eof());
      Ipv6Addr addr;
      // The address is stored with its last byte first, so ::1 is a 1 followed by fifteen zeros.
      for (std::size_t i = 0; i < 16; ++i) addr[i] = cursor[15 - i];
      cursor = cursor.subspan(16);
      return OwnedValue::ip_addr(addr);
    }
    case T::PreTokStr: {
      auto text = read_len_prefixed_text(cursor);
      if (!text) return std::unexpected(corrupted(text.error()));
      auto p = PreTokenizedString::from_json(*text);
      if (!p)
        return std::unexpected(corrupted(
            IoError::custom(IoErrorKind::Other, "Failed to parse string data as PreTokenizedString.")));
      return OwnedValue::pre_tok_str(std::move(*p));
    }
    case T::Array: {
      // An array inside 126 containers becomes level 127 and is read; one inside 127 would be
      // level 128 and is refused. The check precedes the recursion, so damaged data cannot exhaust
      // the stack.
      if (depth + 1 > kMaxStoredDepth)
        return std::unexpected(corrupted(invalid_data("stored value nested too deeply")));
      auto count = read_count(cursor);
      if (!count) return std::unexpected(count.error());
      OwnedValue::Array items;
      // Every element takes at least one byte, so the remaining bytes bound the reservation.
      items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, cursor.size())));
      // Runs to the stored count, not to the reserved size. A count that is too large ends at the
      // first element for which no bytes are left.
      for (std::uint64_t i = 0; i < *count; ++i) {
        auto item = read_typed(cursor, depth + 1);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
      }
      return OwnedValue::array(std::move(items));
    }
    case T::Object: {
      if (depth + 1 > kMaxStoredDepth)
        return std::unexpected(corrupted(invalid_data("stored value nested too deeply")));
      auto count = read_count(cursor);
      if (!count) return std::unexpected(count.error());
      return read_object_entries(cursor, *count, depth + 1);
    }
    case T::JSONObject:
      if (depth + 1 > kMaxStoredDepth)
        return std::unexpected(corrupted(invalid_data("stored value nested too deeply")));
      return read_legacy_json_object(cursor, depth + 1);
  }
  // Reached when the type passed in has no case above.
  return std::unexpected(DeserializeError::unsupported_type(type));
}

// The length counts bytes, not characters: "é" in UTF-8 is written with length 2.
void append_len_prefixed(std::vector<std::uint8_t>& out, std::string_view s) {
  VInt::write(s.size(), out);
  out.insert(out.end(), s.begin(), s.end());
}

// The reader refuses a text, facet, key or pre-tokenized JSON that is not UTF-8, and with it the
// whole record, so such a value is refused here rather than stored unreadable.
IoResult<void> append_text(std::vector<std::uint8_t>& out, std::string_view s,
                           std::string_view what) {
  // By now the caller has already written the type code, and perhaps earlier elements. Taking
  // those back is the job of all_or_nothing.
  if (!is_valid_utf8(s))
    return std::unexpected(IoError::custom(
        IoErrorKind::InvalidInput, "cannot store " + std::string(what) + ": not valid UTF-8"));
  append_len_prefixed(out, s);
  return {};
}

// Runs a writer and leaves `out` as it was when the writer fails.
template <class Write>
IoResult<void> all_or_nothing(std::vector<std::uint8_t>& out, Write&& write) {
  // Remembering the old size is enough because the writers only append: with one byte in the
  // buffer before the call, cutting back to size 1 restores it exactly.
  std::size_t start = out.size();
  auto r = write();
  if (!r) out.resize(start);
  return r;
}

}  // namespace

// Seven bits per byte, lowest group first, and the high bit marks the last byte rather than a
// continuation. For example, 300 is stored as 0x2C 0x82: 44 + 2 * 128.
IoResult<std::uint64_t> read_stored_vint(ByteSpan& cursor) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < cursor.size(); ++i) {
    std::uint8_t b = cursor[i];
    std::uint64_t group = b & 0x7F;
    // Nine bytes carry 63 bits, so the tenth may add just one more and its group must be 0 or 1.
    // An eleventh byte is refused even if its bits are zero.
    if (i == VInt::kMaxLen || (i == VInt::kMaxLen - 1 && group > 1)) {
      cursor = cursor.subspan(std::min(i + 1, cursor.size()));
      return std::unexpected(invalid_data("Corrupted data: VInt longer than 64 bits"));
    }
    value |= group << (7 * i);
    if (b & 0x80) {
      cursor = cursor.subspan(i + 1);
      return value;
    }
  }
  // No byte had the end bit. The cursor is emptied, so nothing further can be read from the
  // damaged bytes.
  cursor = cursor.subspan(cursor.size());
  return std::unexpected(invalid_data("Reach end of buffer while reading VInt"));
}

IoResult<std::string> read_len_prefixed_text(ByteSpan& cursor) {
  auto len = read_stored_vint(cursor);
  if (!len) return std::unexpected(len.error());
  // The minimum is taken in 64 bits before narrowing, so a huge length cannot turn into a small
  // one. Length 5 with two bytes left gives a text of two bytes and an empty cursor.
  auto take = static_cast<std::size_t>(std::min<std::uint64_t>(*len, cursor.size()));
  std::string text(reinterpret_cast<const char*>(cursor.data()), take);
  cursor = cursor.subspan(take);
  // Also catches a text that the end of the record cuts in the middle of a character.
  if (!is_valid_utf8(text)) return std::unexpected(invalid_data("stream did not contain valid UTF-8"));
  return text;
}

// Takes one byte, or two for code 7, which announces an extended code. An unknown code has to be
// an error: without the type, the length of the value is unknown and the rest of the record cannot
// be found.
DeserializeResult<DocStoreValueType> read_value_type_code(ByteSpan& cursor) {
  auto code = read_byte(cursor);
  if (!code) return std::unexpected(code.error());
  switch (*code) {
    case 0: return T::String;
    case 1: return T::U64;
    case 2: return T::I64;
    case 3: return T::Facet;
    case 4: return T::Bytes;
    case 5: return T::Date;
    case 6: return T::F64;
    case 7: {
      auto ext = read_byte(cursor);
      if (!ext) return std::unexpected(ext.error());
      if (*ext == 0) return T::PreTokStr;
      return std::unexpected(corrupted(
          invalid_data("No extended field type is associated with code " + std::to_string(*ext))));
    }
    case 8: return T::JSONObject;
    case 9: return T::Bool;
    case 10: return T::IpAddr;
    case 11: return T::Null;
    case 12: return T::Array;
    case 13: return T::Object;
    default:
      return std::unexpected(
          corrupted(invalid_data("No field type is associated with code " + std::to_string(*code))));
  }
}

// The caller reads the type code first. Afterwards the cursor stands just behind the value, so
// values can be read one after another.
DeserializeResult<OwnedValue> deserialize_value_binary(ByteSpan& cursor, DocStoreValueType type) {
  return read_value(cursor, type, 0);
}

// The span is taken by value, so the caller's own span does not move. The bound of five bytes is
// the four of the field id plus a type code, which is all that a null takes.
DeserializeResult<Document> read_stored_document(ByteSpan record) {
  auto n = read_count(record);
  if (!n) return std::unexpected(n.error());
  Document doc;
  // A field value takes at least five bytes.
  doc.field_values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*n, record.size() / 5)));
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto field = read_u32_le(record);
    if (!field) return std::unexpected(corrupted(field.error()));
    // Depth starts again at 0 for each field value, so the nesting limit holds per value and not
    // per record.
    auto value = read_typed(record, 0);
    if (!value) return std::unexpected(value.error());
    doc.add(*field, std::move(*value));
  }
  return doc;
}

namespace {

// Appends the type code, then the payload. The numbers must match read_value_type_code, and a
// failure part way leaves bytes behind, so callers go through all_or_nothing.
IoResult<void> stored_value_write_value(std::vector<std::uint8_t>& out, ValueView view) {
  const OwnedValue& v = view.value();
  switch (v.kind()) {
    case OwnedValue::Kind::Null:
      out.push_back(11);
      return {};
    case OwnedValue::Kind::Str:
      out.push_back(0);
      return append_text(out, *v.as_str(), "a text");
    case OwnedValue::Kind::PreTokStr:
      // Code 7 followed by 0 is the extended code for a pre-tokenized text.
      out.push_back(7);
      out.push_back(0);
      return append_text(out, v.as_pre_tok_str()->to_json(), "a pre-tokenized text");
    case OwnedValue::Kind::U64:
      out.push_back(1);
      append_u64_le(*v.as_u64(), out);
      return {};
    case OwnedValue::Kind::I64:
      out.push_back(2);
      append_u64_le(static_cast<std::uint64_t>(*v.as_i64()), out);
      return {};
    case OwnedValue::Kind::F64:
      out.push_back(6);
      append_u64_le(f64_to_u64(*v.as_f64()), out);
      return {};
    case OwnedValue::Kind::Bool:
      out.push_back(9);
      out.push_back(*v.as_bool() ? 1 : 0);
      return {};
    case OwnedValue::Kind::Date:
      out.push_back(5);
      // Stored in microseconds, so a finer part is lost: 1999 nanoseconds are written as 1.
      append_u64_le(static_cast<std::uint64_t>(v.as_date()->into_timestamp_micros()), out);
      return {};
    case OwnedValue::Kind::Facet:
      out.push_back(3);
      return append_text(out, v.as_facet()->encoded(), "a facet");
    case OwnedValue::Kind::Bytes:
      out.push_back(4);
      // Raw bytes may hold anything, so they skip the UTF-8 check that texts go through.
      VInt::write(v.as_bytes()->size(), out);
      out.insert(out.end(), v.as_bytes()->begin(), v.as_bytes()->end());
      return {};
    case OwnedValue::Kind::IpAddr:
      out.push_back(10);
      for (std::size_t i = 0; i < 16; ++i) out.push_back((*v.as_ip_addr())[15 - i]);
      return {};
    case OwnedValue::Kind::Array:
      out.push_back(12);
      VInt::write(v.as_array()->size(), out);
      for (const auto& item : *v.as_array())
        if (auto r = stored_value_write_value(out, as_value(item)); !r) return r;
      return {};
    case OwnedValue::Kind::Object:
      out.push_back(13);
      // Keys and values are counted separately, as read_object_entries expects: two entries give
      // 4, the single byte 0x84.
      VInt::write(2 * v.as_object()->size(), out);
      for (const auto& [key, item] : *v.as_object()) {
        // The String code in front of the key; the reader rejects a key without it.
        out.push_back(0);
        if (auto r = append_text(out, key, "an object key"); !r) return r;
        if (auto r = stored_value_write_value(out, as_value(item)); !r) return r;
      }
      return {};
  }
  return {};
}

// The number of values stands before them, so keep is asked twice per value, once to count and
// once to write. It must answer the same both times.
template <class Keep>
IoResult<void> write_record(std::vector<std::uint8_t>& out, const Document& doc, Keep&& keep) {
  std::size_t announced = 0;
  for (const auto& fv : doc.field_values) announced += keep(fv.field) ? 1 : 0;
  VInt::write(announced, out);
  std::size_t written = 0;
  for (const auto& fv : doc.field_values) {
    if (!keep(fv.field)) continue;
    append_u32_le(fv.field, out);
    ++written;
    // A pre-tokenized text directly in the document is written under the String code and reads
    // back as a plain text without tokens. One inside an array or object goes through the general
    // writer and keeps them.
    if (const auto* p = fv.value.as_pre_tok_str()) {
      out.push_back(0);
      if (auto r = append_text(out, p->text, "a text"); !r) return r;
      continue;
    }
    if (auto r = stored_value_write_value(out, as_value(fv.value)); !r) return r;
  }
  // Guards against a keep that changed its answer between the passes: a record with a wrong count
  // could not be read back, so it is refused and rolled back.
  if (written != announced) {
    return std::unexpected(IoError::custom(
        IoErrorKind::Other, "Unexpected number of entries written to serializer, expected " +
                                std::to_string(announced) + " entries, got " +
                                std::to_string(written) + " entries"));
  }
  return {};
}

}  // namespace

IoResult<void> serialize_value_binary(std::vector<std::uint8_t>& out, ValueView view) {
  return all_or_nothing(out, [&] { return stored_value_write_value(out, view); });
}

IoResult<void> serialize_stored_document(std::vector<std::uint8_t>& out, const Document& doc) {
  return all_or_nothing(out, [&] { return write_record(out, doc, [](Field) { return true; }); });
}

IoResult<void> serialize_stored_document(std::vector<std::uint8_t>& out, const Document& doc,
                                         const Schema& schema) {
  return all_or_nothing(out, [&] {
    // The range test comes first, so a field id unknown to the schema is left out instead of being
    // looked up.
    return write_record(out, doc, [&schema](Field field) {
      return field < schema.num_fields() && schema.field_entry(field).is_stored();
    });
  });
}

std::string first_text_value(const Document& doc, Field field) {
  for (const auto& fv : doc.field_values) {
    if (fv.field != field) continue;
    if (const std::string* s = fv.value.as_str()) return *s;
    // The first value of the field decides alone: if it is not a text, the result is empty even
    // when a later value of the same field is one.
    return {};
  }
  return {};
}

}  // namespace quernix

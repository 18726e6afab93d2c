/*
 * Turns the fast values of documents into columns and writes them out as one columnar file.
 * from_schema() fills tables indexed by field id, and add_document() goes through them to find the
 * column name, tokenizer and date precision that apply to a value. Rows follow the order of
 * add_document() calls until serialize(), which can renumber them. Errors of the columnar writer
 * leave as QuernixError, except from serialize(), which passes the I/O error on.
 */
#include "quernix/indexer/fast_fields_writer.h"

#include "quernix/columnar/columnar_file.h"
#include "quernix/columnar/json_values.h"

namespace quernix {

using columnar::ColumnType;
using columnar::NumericalValue;

namespace {

QuernixError from_io(IoError e) { return QuernixError::io(std::move(e)); }

// The fast tokenizer named by a text or JSON field's fast option, if any.
const std::optional<std::string>* fast_tokenizer_name(const FieldType& type) {
  // A null pointer means the type has no such option; an empty optional means no tokenizer was
  // chosen.
  if (const auto* t = type.text_options()) return &t->fast.with_tokenizer;
  if (const auto* j = type.json_object_options()) return &j->fast.with_tokenizer;
  return nullptr;
}

}  // namespace

// JSON has no single type, so from_schema() registers no column for it and its columns come from
// the recorded objects.
std::optional<ColumnType> fast_column_type(const FieldType& type) {
  switch (type.kind()) {
    case FieldTypeKind::Str: return ColumnType::Str;
    case FieldTypeKind::U64: return ColumnType::U64;
    case FieldTypeKind::I64: return ColumnType::I64;
    case FieldTypeKind::F64: return ColumnType::F64;
    case FieldTypeKind::Bool: return ColumnType::Bool;
    case FieldTypeKind::Date: return ColumnType::DateTime;
    case FieldTypeKind::Facet: return ColumnType::Str;
    case FieldTypeKind::Bytes: return ColumnType::Bytes;
    case FieldTypeKind::IpAddr: return ColumnType::IpAddr;
    case FieldTypeKind::JsonObject: return std::nullopt;
  }
  return std::nullopt;
}

// Integer division drops the remainder toward zero: 1'234'567'890 at Milliseconds becomes
// 1'234'000'000, and -1'500'000'000 at Seconds becomes -1'000'000'000.
int64_t truncate_timestamp(int64_t nanos, DatePrecision precision) {
  switch (precision) {
    case DatePrecision::Seconds: return nanos / 1'000'000'000 * 1'000'000'000;
    case DatePrecision::Milliseconds: return nanos / 1'000'000 * 1'000'000;
    case DatePrecision::Microseconds: return nanos / 1'000 * 1'000;
    case DatePrecision::Nanoseconds: return nanos;
  }
  return nanos;
}

Result<FastFieldsWriter> FastFieldsWriter::from_schema(const Schema& schema,
                                                       const TokenizerManager& fast_field_tokenizers) {
  FastFieldsWriter w;
  const size_t n = schema.num_fields();
  // A name stays empty for a field that is not fast, which is how add_field_value() knows to
  // ignore its values.
  w.names_.resize(n);
  w.tokenizers_.resize(n);
  w.date_precisions_.assign(n, DatePrecision::Seconds);
  w.expand_dots_.assign(n, false);
  for (Field field = 0; field < n; ++field) {
    const FieldEntry& entry = schema.field_entry(field);
    if (!entry.is_fast()) continue;
    const FieldType& type = entry.field_type;
    w.names_[field] = entry.name;
    if (const auto* name = fast_tokenizer_name(type); name && *name) {
      auto analyzer = fast_field_tokenizers.get(**name);
      if (!analyzer) {
        return std::unexpected(QuernixError::with_text(QuernixError::Kind::InvalidArgument,
                                                       "Tokenizer " + debug_quote(**name) + " not found"));
      }
      w.tokenizers_[field] = std::move(*analyzer);
    }
    const std::optional<ColumnType> declared = fast_column_type(type);
    const bool sorted_within_row = type.kind() == FieldTypeKind::Facet;
    if (type.kind() == FieldTypeKind::Date) w.date_precisions_[field] = type.date_options()->precision;
    if (type.kind() == FieldTypeKind::JsonObject) w.expand_dots_[field] = type.json_object_options()->expand_dots_enabled;
    if (declared) {
      if (auto r = w.columnar_.record_column_type(entry.name, *declared, sorted_within_row); !r) {
        return std::unexpected(from_io(r.error()));
      }
    }
  }
  return w;
}

// The counter advances after the last value, so num_docs_ is the row of the document being added,
// and a document without fast values still takes one.
Result<void> FastFieldsWriter::add_document(const Document& document) {
  for (const FieldValue& fv : document.field_values) {
    if (auto r = add_field_value(num_docs_, fv.field, fv.value); !r) return r;
  }
  ++num_docs_;
  return {};
}

// Array items are recorded one by one under the same row, recursively, so nested arrays end up
// flattened: [1, [2, 3]] in row 4 records 1, 2 and 3 there.
Result<void> FastFieldsWriter::add_field_value(uint32_t doc, Field field, const OwnedValue& value) {
  if (field >= names_.size() || !names_[field]) return {};
  const std::string& name = *names_[field];
  IoResult<void> r;
  switch (value.kind()) {
    case OwnedValue::Kind::Null:
      return {};
    case OwnedValue::Kind::Str:
      if (auto& analyzer = tokenizers_[field]) {
        // Each token becomes a value of its own in the row; the loop stops at the first failed
        // record.
        auto stream = analyzer->token_stream(*value.as_str());
        while (r && stream->advance()) r = columnar_.record_str(doc, name, stream->token().text);
      } else {
        r = columnar_.record_str(doc, name, *value.as_str());
      }
      break;
    case OwnedValue::Kind::PreTokStr:
      // Tokens supplied with the value are recorded as they are, bypassing the field's tokenizer.
      for (const Token& token : value.as_pre_tok_str()->tokens) {
        if (r = columnar_.record_str(doc, name, token.text); !r) break;
      }
      break;
    case OwnedValue::Kind::U64: r = columnar_.record_numerical(doc, name, NumericalValue::u64(*value.as_u64())); break;
    case OwnedValue::Kind::I64: r = columnar_.record_numerical(doc, name, NumericalValue::i64(*value.as_i64())); break;
    case OwnedValue::Kind::F64: r = columnar_.record_numerical(doc, name, NumericalValue::f64(*value.as_f64())); break;
    case OwnedValue::Kind::Bool: r = columnar_.record_bool(doc, name, *value.as_bool()); break;
    case OwnedValue::Kind::Date:
      r = columnar_.record_datetime(doc, name, truncate_timestamp(value.as_date()->nanos, date_precisions_[field]));
      break;
    case OwnedValue::Kind::Facet: r = columnar_.record_str(doc, name, value.as_facet()->encoded()); break;
    case OwnedValue::Kind::Bytes: r = columnar_.record_bytes(doc, name, *value.as_bytes()); break;
    case OwnedValue::Kind::IpAddr: r = columnar_.record_ip_addr(doc, name, *value.as_ip_addr()); break;
    case OwnedValue::Kind::Array:
      for (const OwnedValue& item : *value.as_array()) {
        if (auto e = add_field_value(doc, field, item); !e) return e;
      }
      // Errors were already converted by the inner call, so this skips the conversion below.
      return {};
    // json_path_ is a member reused across objects, so what the previous one left is cleared
    // first.
    case OwnedValue::Kind::Object: {
      // The field's name is one segment whatever dots it holds; dots in keys follow the option.
      json_path_.clear();
      json_path_.set_expand_dots(false);
      json_path_.push(name);
      json_path_.set_expand_dots(expand_dots_[field]);
      auto& analyzer = tokenizers_[field];
      r = columnar::record_json_obj_to_columnar_writer(doc, *value.as_object(), columnar::kJsonDepthLimit, json_path_,
                                                       columnar_, analyzer ? &*analyzer : nullptr);
      break;
    }
  }
  if (!r) return std::unexpected(from_io(r.error()));
  return {};
}

// old_to_new, when given, is the table that reorders the rows of a sorted segment, in the form
// DocIdMapping builds. The whole file is assembled in memory first, so a failure there leaves
// output untouched.
IoResult<void> FastFieldsWriter::serialize(WritePtr& output, const std::vector<uint32_t>* old_to_new) const {
  auto bytes = columnar::write_columnar_file(columnar_, num_docs_, old_to_new);
  if (!bytes) return std::unexpected(bytes.error());
  return output.write_all(*bytes);
}

}  // namespace quernix

/*
 * Two functions call each other to walk a document's JSON tree: one extends the path by a key and
 * hands the value on, the other records a leaf or descends into arrays and objects. Path and
 * writer are shared by the whole walk. The first error ends it and goes back to the caller.
 */
#include "quernix/columnar/json_values.h"

namespace quernix::columnar {

namespace {
IoError not_implemented(const char* what) {
  return IoError::custom(IoErrorKind::InvalidInput,
                         std::string("not implemented: ") + what + " support in dynamic fields is not yet implemented");
}
}  // namespace

IoResult<void> record_json_obj_to_columnar_writer(uint32_t doc, const OwnedValue::Object& object,
                                                  uint32_t remaining_depth, JsonPathWriter& path,
                                                  ColumnarWriter& writer, TextAnalyzer* analyzer) {
  for (const auto& [key, value] : object) {
    path.push(key);
    auto r = record_json_value_to_columnar_writer(doc, value, remaining_depth, path, writer, analyzer);
    // The pop comes before the error check, so the caller gets its path back unchanged even when a
    // value is refused.
    path.pop();
    if (!r) return r;
  }
  return {};
}

IoResult<void> record_json_value_to_columnar_writer(uint32_t doc, const OwnedValue& value,
                                                    uint32_t remaining_depth, JsonPathWriter& path,
                                                    ColumnarWriter& writer, TextAnalyzer* analyzer) {
  // Each value costs one level, arrays included. The budget is passed by value, so siblings do not
  // use up each other's. At 0 the value is dropped and success returned.
  if (remaining_depth == 0) return {};
  --remaining_depth;
  const std::string& name = path.as_str();
  switch (value.kind()) {
    case OwnedValue::Kind::Null: return {};
    case OwnedValue::Kind::Str: {
      // Without an analyzer the whole text is one term; with one, each token is recorded
      // separately, so a text without tokens leaves no value.
      if (!analyzer) return writer.record_str(doc, name, *value.as_str());
      auto stream = analyzer->token_stream(*value.as_str());
      while (stream->advance()) {
        auto r = writer.record_str(doc, name, stream->token().text);
        if (!r) return r;
      }
      return {};
    }
    case OwnedValue::Kind::U64: return writer.record_numerical(doc, name, NumericalValue::u64(*value.as_u64()));
    case OwnedValue::Kind::I64: return writer.record_numerical(doc, name, NumericalValue::i64(*value.as_i64()));
    case OwnedValue::Kind::F64: return writer.record_numerical(doc, name, NumericalValue::f64(*value.as_f64()));
    case OwnedValue::Kind::Bool: return writer.record_bool(doc, name, *value.as_bool());
    case OwnedValue::Kind::Date: return writer.record_datetime(doc, name, value.as_date()->nanos);
    case OwnedValue::Kind::Array:
      // Elements keep the array's own path, so one document can get several values under one name;
      // an empty array records nothing.
      for (const auto& element : *value.as_array()) {
        auto r = record_json_value_to_columnar_writer(doc, element, remaining_depth, path, writer, analyzer);
        if (!r) return r;
      }
      return {};
    case OwnedValue::Kind::Object:
      return record_json_obj_to_columnar_writer(doc, *value.as_object(), remaining_depth, path, writer, analyzer);
    case OwnedValue::Kind::Facet: return std::unexpected(not_implemented("Facet"));
    case OwnedValue::Kind::Bytes: return std::unexpected(not_implemented("Bytes"));
    case OwnedValue::Kind::IpAddr: return std::unexpected(not_implemented("IP address"));
    case OwnedValue::Kind::PreTokStr: return std::unexpected(not_implemented("Pre-tokenized string"));
  }
  return {};
}

}  // namespace quernix::columnar

#include "quernix/schema/document_check.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "quernix/common/utf8.h"
#include "quernix/schema/term.h"

namespace quernix {
namespace {

using Kind = OwnedValue::Kind;

QuernixError schema_error(std::string text) {
  return QuernixError::with_text(QuernixError::Kind::SchemaError, std::move(text));
}

// The value kind an indexed or fast field of this type takes; JSON fields take objects.
Kind kind_of_field(FieldTypeKind type) {
  switch (type) {
    case FieldTypeKind::Str: return Kind::Str;
    case FieldTypeKind::U64: return Kind::U64;
    case FieldTypeKind::I64: return Kind::I64;
    case FieldTypeKind::F64: return Kind::F64;
    case FieldTypeKind::Bool: return Kind::Bool;
    case FieldTypeKind::Date: return Kind::Date;
    case FieldTypeKind::Facet: return Kind::Facet;
    case FieldTypeKind::Bytes: return Kind::Bytes;
    case FieldTypeKind::JsonObject: return Kind::Object;
    case FieldTypeKind::IpAddr: return Kind::IpAddr;
  }
  return Kind::Null;
}

std::string_view unsupported_in_json(Kind kind) {
  switch (kind) {
    case Kind::Facet: return "Facet";
    case Kind::Bytes: return "Bytes";
    case Kind::IpAddr: return "IpAddr";
    case Kind::PreTokStr: return "PreTokStr";
    default: return {};
  }
}

// The leaves of a JSON field's object, at any depth.
Result<void> check_json_value(const FieldEntry& entry, const OwnedValue& value, bool fast) {
  if (auto name = unsupported_in_json(value.kind()); !name.empty()) {
    return std::unexpected(schema_error(std::string(name) +
                                        " values are not supported inside the JSON field " +
                                        debug_quote(entry.name)));
  }
  if (const auto* array = value.as_array()) {
    for (const auto& item : *array)
      if (auto r = check_json_value(entry, item, fast); !r) return r;
  } else if (const auto* object = value.as_object()) {
    for (const auto& [key, item] : *object) {
      // Fast columns are named by their path, and a column name cannot hold the 0 byte.
      if (fast && key.find('\0') != std::string::npos) {
        return std::unexpected(schema_error("JSON keys of the fast field " +
                                            debug_quote(entry.name) +
                                            " may not contain the 0 byte"));
      }
      if (auto r = check_json_value(entry, item, fast); !r) return r;
    }
  }
  return {};
}

// A value of a fast field as the fast-field writer records it: arrays element by element,
// nulls as nothing, everything else by its own kind.
Result<void> check_fast_value(const FieldEntry& entry, const OwnedValue& value) {
  const FieldTypeKind type = entry.field_type.kind();
  switch (value.kind()) {
    case Kind::Null:
      return {};
    case Kind::Array:
      for (const auto& item : *value.as_array())
        if (auto r = check_fast_value(entry, item); !r) return r;
      return {};
    case Kind::PreTokStr:
      if (type == FieldTypeKind::Str) return {};
      return std::unexpected(expected_kind_error(entry));
    case Kind::Object:
      if (type != FieldTypeKind::JsonObject) return std::unexpected(expected_kind_error(entry));
      return check_json_value(entry, value, true);
    default:
      if (value.kind() == kind_of_field(type)) return {};
      return std::unexpected(expected_kind_error(entry));
  }
}

// The running end position of an indexed text field across its values, as the postings writer
// computes it. Text for the field's tokenizer counts as one position per byte at most.
class PositionBound {
 public:
  bool add(const OwnedValue& value) {
    if (const auto* text = value.as_str()) {
      // Token positions run from end_ up to end_ + size - 1 at most.
      if (end_ + text->size() > kMaxTokenPosition) return false;
      end_ += text->size() + 1;
      return true;
    }
    const auto* pre = value.as_pre_tok_str();
    if (pre == nullptr) return true;
    std::uint64_t local_end = end_;
    std::uint64_t previous = 0;
    for (const Token& token : pre->tokens) {
      if (token.position < previous || token.position >= kMaxTokenPosition) return false;
      previous = token.position;
      const std::uint64_t start = end_ + token.position;
      const std::uint64_t length = std::min<std::uint64_t>(token.position_length, kMaxTokenPosition);
      if (start >= kMaxTokenPosition) return false;
      local_end = std::max(local_end, start + length);
    }
    end_ = local_end + 1;
    return true;
  }

 private:
  std::uint64_t end_ = 0;
};

// Every text a stored value holds, at any depth: the doc store keeps only UTF-8.
bool stored_texts_are_utf8(const OwnedValue& value) {
  switch (value.kind()) {
    case Kind::Str: return is_valid_utf8(*value.as_str());
    case Kind::Facet: return is_valid_utf8(value.as_facet()->encoded());
    case Kind::PreTokStr: {
      const PreTokenizedString& p = *value.as_pre_tok_str();
      if (!is_valid_utf8(p.text)) return false;
      return std::all_of(p.tokens.begin(), p.tokens.end(), [](const Token& t) { return is_valid_utf8(t.text); });
    }
    case Kind::Array:
      return std::all_of(value.as_array()->begin(), value.as_array()->end(),
                         [](const OwnedValue& v) { return stored_texts_are_utf8(v); });
    case Kind::Object:
      return std::all_of(value.as_object()->begin(), value.as_object()->end(), [](const auto& entry) {
        return is_valid_utf8(entry.first) && stored_texts_are_utf8(entry.second);
      });
    default: return true;
  }
}

// The values of one field, in document order.
Result<void> check_field(const FieldEntry& entry, std::span<const OwnedValue* const> values) {
  const FieldType& type = entry.field_type;
  const bool indexed = type.is_indexed();
  const bool fast = type.is_fast();
  const bool stored = type.is_stored();
  PositionBound positions;
  for (const OwnedValue* v : values) {
    const OwnedValue& value = *v;
    if (stored && !stored_texts_are_utf8(value)) {
      return std::unexpected(schema_error("A stored value of field " + debug_quote(entry.name) +
                                          " holds a text that is not valid UTF-8"));
    }
    if (indexed) {
      if (type.kind() == FieldTypeKind::Str) {
        if (!positions.add(value)) {
          return std::unexpected(schema_error(
              "Token positions of field " + debug_quote(entry.name) +
              " must not decrease and must stay below 2^31"));
        }
      } else if (value.kind() != kind_of_field(type.kind())) {
        return std::unexpected(expected_kind_error(entry));
      } else if (type.kind() == FieldTypeKind::JsonObject) {
        if (auto r = check_json_value(entry, value, fast); !r) return r;
      }
    }
    if (fast)
      if (auto r = check_fast_value(entry, value); !r) return r;
  }
  return {};
}

}  // namespace

QuernixError expected_kind_error(const FieldEntry& entry) {
  return schema_error("Expected a " + std::string(type_name(value_type(entry.field_type))) +
                      " for field " + debug_quote(entry.name));
}

Result<void> check_document_against_schema(const Schema& schema, const Document& document) {
  std::vector<const FieldValue*> sorted;
  sorted.reserve(document.field_values.size());
  for (const FieldValue& fv : document.field_values) {
    if (fv.field >= schema.num_fields()) {
      return std::unexpected(
          schema_error("Field id " + std::to_string(fv.field) + " is not part of the schema"));
    }
    sorted.push_back(&fv);
  }
  // Field by field as the segment writer indexes them, so the running positions of a text field
  // see all its values in document order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FieldValue* a, const FieldValue* b) { return a->field < b->field; });
  std::vector<const OwnedValue*> values;
  for (std::size_t i = 0; i < sorted.size();) {
    const Field field = sorted[i]->field;
    values.clear();
    for (; i < sorted.size() && sorted[i]->field == field; ++i) values.push_back(&sorted[i]->value);
    const FieldEntry& entry = schema.field_entry(field);
    if (!entry.is_indexed() && !entry.is_fast() && !entry.is_stored()) continue;
    if (auto r = check_field(entry, values); !r) return r;
  }
  return {};
}

}  // namespace quernix

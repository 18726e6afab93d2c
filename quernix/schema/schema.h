#pragma once

// The schema of an index: its fields in id order with their types, built once and then shared
// read-only; the lookup of fields by name and by dotted path, and the naming of fast columns.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/json.h"
#include "quernix/schema/field_type.h"

namespace quernix {

using Field = std::uint32_t;  // the position of the field in its schema

struct FieldEntry {
  std::string name;
  FieldType field_type;

  bool is_fast() const { return field_type.is_fast(); }
  bool is_indexed() const { return field_type.is_indexed(); }
  bool is_stored() const { return field_type.is_stored(); }
  bool operator==(const FieldEntry&) const = default;
};

class Schema;

// Lets the name map be searched with a string_view, without copying the name.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameMap = std::unordered_map<std::string, Field, NameHash, std::equal_to<>>;

class SchemaBuilder {
 public:
  // Stops the program (panic "Field already exists in schema {}") for a repeated name: that is
  // a fault of the code that declares the schema, never of stored data.
  Field add_field(FieldEntry entry);
  bool contains(std::string_view name) const { return by_name_.contains(name); }
  Schema build() &&;

 private:
  std::vector<FieldEntry> fields_;
  NameMap by_name_;
};

// A shared handle: copies share one immutable record.
class Schema {
 public:
  Schema();  // no fields

  // FieldNotFound carrying the name when absent (exact, case-sensitive).
  Result<Field> get_field(std::string_view name) const;
  std::optional<Field> field_by_name(std::string_view name) const;
  // The entry of a field id of this schema; an id from elsewhere is a programming fault.
  const FieldEntry& field_entry(Field field) const;
  const std::vector<FieldEntry>& fields() const { return inner_->fields; }
  std::size_t num_fields() const { return inner_->fields.size(); }
  // The longest field-name prefix of a dotted path (dots escaped by a backslash do not split),
  // with the rest of the path after its dot (escapes kept); the whole path first.
  std::optional<std::pair<Field, std::string_view>> find_field(std::string_view path) const;

  bool operator==(const Schema& other) const { return fields() == other.fields(); }

 private:
  friend class SchemaBuilder;
  struct Inner {
    std::vector<FieldEntry> fields;
    NameMap by_name;
  };
  explicit Schema(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

// Splits at unescaped dots; a backslash makes the next character literal. Never empty.
std::vector<std::string> split_json_path(std::string_view path);

// Builds the column name of a JSON path: segments joined by byte 1.
class JsonPathWriter {
 public:
  void set_expand_dots(bool on) { expand_dots_ = on; }
  void push(std::string_view segment);
  void pop();
  // Empty path, no open segment; the expand-dots flag is kept.
  void clear() {
    path_.clear();
    lengths_.clear();
  }
  const std::string& as_str() const { return path_; }

 private:
  std::string path_;
  std::vector<std::size_t> lengths_;
  bool expand_dots_ = false;
};

inline constexpr char kJsonPathSegmentSep = 1;
inline constexpr char kJsonEndOfPath = 0;

// The fast column of a field or JSON path: nothing when no field (or no fitting path) matches,
// InvalidArgument "Field {} is not configured as fast field" when the field has no fast column.
Result<std::optional<std::string>> resolve_fast_field(const Schema& schema,
                                                      std::string_view column_name);

// The schema's JSON form (an array of {"name", "type", "options"}) and its reader.
json::Value schema_to_json(const Schema& schema);
json::Result<Schema> read_schema_json(const json::Value& value);

}  // namespace quernix

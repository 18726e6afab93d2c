/*
 * Builds schemas, finds their fields by name or dotted path, and converts them to and from JSON.
 * The builder collects entries and a name map whose values are positions in the entry list, then
 * moves both into the record that Schema handles share. Fast column resolution combines the path
 * lookup, the path splitter and the path writer. The JSON reader feeds the same builder, so array
 * order decides the field ids.
 */
#include "quernix/schema/schema.h"

#include "quernix/common/json_record.h"

namespace quernix {

Field SchemaBuilder::add_field(FieldEntry entry) {
  // The id is the size before the push, which keeps fields_[id] and by_name_ in step. The name is
  // copied into the map first, because the entry is moved from afterwards.
  auto id = static_cast<Field>(fields_.size());
  auto [it, inserted] = by_name_.emplace(entry.name, id);
  if (!inserted) panic("Field already exists in schema " + entry.name);
  fields_.push_back(std::move(entry));
  return id;
}

// Callable on an rvalue only, as it empties the builder into the record. The record is filled
// while still mutable and becomes const on entering the handle.
Schema SchemaBuilder::build() && {
  auto inner = std::make_shared<Schema::Inner>();
  inner->fields = std::move(fields_);
  inner->by_name = std::move(by_name_);
  return Schema(std::move(inner));
}

// Allocates an empty record so that the accessors can dereference inner_ without a null check.
Schema::Schema() : inner_(std::make_shared<const Inner>()) {}

std::optional<Field> Schema::field_by_name(std::string_view name) const {
  auto it = inner_->by_name.find(name);
  if (it == inner_->by_name.end()) return std::nullopt;
  return it->second;
}

Result<Field> Schema::get_field(std::string_view name) const {
  if (auto f = field_by_name(name)) return *f;
  return std::unexpected(
      QuernixError::with_text(QuernixError::Kind::FieldNotFound, std::string(name)));
}

const FieldEntry& Schema::field_entry(Field field) const {
  if (field >= inner_->fields.size()) panic("field id outside its schema");
  return inner_->fields[field];
}

// For a.b.c the names tried are a.b.c, then a.b with rest c, then a with rest b.c. The returned
// rest is a view into the caller's path, so that text must outlive it.
std::optional<std::pair<Field, std::string_view>> Schema::find_field(std::string_view path) const {
  if (auto f = field_by_name(path)) return std::pair{*f, std::string_view{}};
  std::vector<std::size_t> dots;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\') {
      // Skips the escaped character, so neither an escaped dot nor an escaped backslash is taken
      // for a split point.
      ++i;
    } else if (path[i] == '.') {
      dots.push_back(i);
    }
  }
  // Going from the last dot backwards makes the longest prefix win.
  for (auto it = dots.rbegin(); it != dots.rend(); ++it) {
    std::string_view prefix = path.substr(0, *it);
    std::string_view rest = path.substr(*it + 1);
    if (auto f = field_by_name(prefix)) return std::pair{*f, rest};
    // Field names may contain dots, so the prefix is also tried with its escapes removed: a\.b is
    // looked up as a.b.
    std::string joined;
    auto segments = split_json_path(prefix);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) joined.push_back('.');
      joined += segments[i];
    }
    if (auto f = field_by_name(joined)) return std::pair{*f, rest};
  }
  return std::nullopt;
}

// For example, a\.b.c gives the segments a.b and c.
std::vector<std::string> split_json_path(std::string_view path) {
  std::vector<std::string> segments;
  std::string current;
  bool escaped = false;
  for (char c : path) {
    if (escaped) {
      current.push_back(c);
      escaped = false;
    } else if (c == '.') {
      segments.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      current.clear();
    } else if (c == '\\') {
      escaped = true;
    } else {
      current.push_back(c);
    }
  }
  // Runs unconditionally, so an empty path gives one empty segment and a trailing dot gives a
  // final empty one.
  segments.push_back(std::move(current));
  return segments;
}

void JsonPathWriter::push(std::string_view segment) {
  // The length is saved before the separator is added, so pop removes the separator together with
  // the segment.
  lengths_.push_back(path_.size());
  if (!path_.empty()) path_.push_back(kJsonPathSegmentSep);
  std::size_t start = path_.size();
  path_ += segment;
  // Only the new segment is rewritten; dots in earlier segments stay as they were pushed.
  if (expand_dots_) {
    for (std::size_t i = start; i < path_.size(); ++i)
      if (path_[i] == '.') path_[i] = kJsonPathSegmentSep;
  }
}

void JsonPathWriter::pop() {
  if (lengths_.empty()) return;
  path_.resize(lengths_.back());
  lengths_.pop_back();
}

Result<std::optional<std::string>> resolve_fast_field(const Schema& schema,
                                                      std::string_view column_name) {
  auto found = schema.find_field(column_name);
  if (!found) return std::optional<std::string>{};
  const auto& [field, rest] = *found;
  const FieldEntry& entry = schema.field_entry(field);
  bool is_json = entry.field_type.kind() == FieldTypeKind::JsonObject;
  // A JSON field needs a path below it and any other field must have none; either mismatch counts
  // as no column, not as an error.
  if (is_json == rest.empty()) return std::optional<std::string>{};
  if (!entry.is_fast()) {
    return std::unexpected(QuernixError::with_text(
        QuernixError::Kind::InvalidArgument,
        "Field " + debug_quote(column_name) + " is not configured as fast field"));
  }
  if (!is_json) return std::optional<std::string>(entry.name);
  JsonPathWriter writer;
  // The field name goes in before the flag is set, so its own dots survive. With expansion on,
  // field my.attrs and rest a\.b give my.attrs, a and b joined by byte 1.
  writer.push(entry.name);
  writer.set_expand_dots(entry.field_type.json_object_options()->expand_dots_enabled);
  for (const auto& segment : split_json_path(rest)) writer.push(segment);
  return std::optional<std::string>(writer.as_str());
}

json::Value schema_to_json(const Schema& schema) {
  json::Value array = json::Value::array();
  for (const auto& entry : schema.fields()) {
    json::Value o = json::Value::object();
    o.add("name", json::Value::of_string(entry.name));
    o.add("type", json::Value::of_string(std::string(entry.field_type.tag())));
    o.add("options", field_type_options_json(entry.field_type));
    array.push(std::move(o));
  }
  return array;
}

json::Result<Schema> read_schema_json(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "struct Schema"));
  SchemaBuilder builder;
  for (const auto& element : value.items) {
    if (!element.is_object())
      return std::unexpected(json::invalid_type(element, "struct FieldEntry"));
    const json::Value* name = nullptr;
    const json::Value* type = nullptr;
    const json::Value* options = nullptr;
    // Walks the keys instead of looking them up, so that a repeated key is noticed. The slot
    // points at the variable to fill, and a non-null variable means the key was seen before.
    for (std::size_t k = 0; k < element.keys.size(); ++k) {
      const std::string& key = element.keys[k];
      const json::Value& v = element.items[k];
      // Values of every key are parsed, so the nesting limit holds even for ignored keys.
      if (v.contains_too_deep()) return std::unexpected(json::custom("recursion limit exceeded"));
      const json::Value** slot = key == "name"      ? &name
                                 : key == "type"    ? &type
                                 : key == "options" ? &options
                                                    : nullptr;
      if (slot == nullptr) continue;
      if (*slot != nullptr) return std::unexpected(json::duplicate_field(key));
      if (slot == &name && v.kind != json::Value::Kind::String)
        return std::unexpected(json::invalid_type(v, "a string"));
      *slot = &v;
    }
    if (name == nullptr) return std::unexpected(json::missing_field("name"));
    if (type == nullptr) return std::unexpected(json::missing_field("type"));
    if (options == nullptr) return std::unexpected(json::missing_field("options"));
    // The position of the tag in kFieldTypeTags is also the variant index, which selects the
    // options reader.
    auto type_index = json::read_variant(*type, kFieldTypeTags);
    if (!type_index) return std::unexpected(type_index.error());
    auto field_type = read_field_type_options(*type_index, *options);
    if (!field_type) return std::unexpected(field_type.error());
    // A stored schema that repeats a name is damaged data: refuse it here, before the builder
    // would stop the program.
    if (builder.contains(name->text))
      return std::unexpected(json::custom("duplicate field name in schema: " +
                                          json::quote_string(name->text)));
    builder.add_field(FieldEntry{name->text, std::move(*field_type)});
  }
  // The move is required because build accepts only an rvalue builder.
  return std::move(builder).build();
}

}  // namespace quernix

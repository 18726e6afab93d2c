/*
 * Reads JSON values and texts into C++ records through a table of fields, and writes records back
 * as JSON. A text is parsed whole for its syntax; if it is an object meant for a record, its
 * top-level members are then scanned again, because the parsed object no longer shows duplicates.
 * Both that path and the one from a parsed object end in read_members_at, which matches keys to
 * the table. Fields are stored as they are read, so after an error the caller's record may be
 * partly filled.
 */
#include "core/util/record.h"
#include "core/util/record_at.h"

#include <fmt/core.h>

#include <charconv>
#include <limits>

#include "core/util/json.h"

namespace sorvel::core {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// What a value is, in the wording of the type errors. Floats always show a decimal point
// (14.0), so a float is never mistaken for the integer of the same digits.
std::string found_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", dump_compact(v));
    case Json::value_t::string:
      return "string " + dump_compact(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "bytes";
    default:
      return "value";
  }
}

// The range is checked before the cast, so `out` is untouched on failure. For a u8, 255 is stored
// and 256 gives "invalid value: integer `256`, expected u8"; 14.0 is a type error even though it
// is whole.
template <class Int>
FieldError read_int(const Json& v, Int& out, std::string_view expected) {
  // is_number_integer() is also true for unsigned values, so this test must come first: a number
  // above the int64 maximum would turn negative in the branch below.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return invalid_value(v, expected);
    out = static_cast<Int>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    // The upper bound is compared unsigned because the maximum of a uint64 does not fit an int64.
    // The `i > 0` guard keeps a negative number from becoming a huge one in that comparison.
    if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        (i > 0 && static_cast<std::uint64_t>(i) >
                      static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
      return invalid_value(v, expected);
    out = static_cast<Int>(i);
    return std::nullopt;
  }
  return invalid_type(v, expected);
}

// Integers are accepted too, but large ones lose digits: 16777217 read into a float becomes
// 16777216.
template <class Float>
FieldError read_float(const Json& v, Float& out, std::string_view expected) {
  if (v.is_number_float())
    out = static_cast<Float>(v.get<double>());
  else if (v.is_number_unsigned())
    out = static_cast<Float>(v.get<std::uint64_t>());
  else if (v.is_number_integer())
    out = static_cast<Float>(v.get<std::int64_t>());
  else
    return invalid_type(v, expected);
  return std::nullopt;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_words(std::initializer_list<std::string_view> words) {
  if (words.size() == 0) return "there are no variants";
  std::string out;
  std::size_t i = 0;
  for (std::string_view w : words) {
    if (i > 0) out += words.size() == 2 ? " or " : ", ";
    out += fmt::format("`{}`", w);
    ++i;
  }
  return words.size() > 2 ? "expected one of " + out : "expected " + out;
}

// An array that is too long fails before anything is stored; one that is too short fails at its
// first absent required field, after the earlier ones were stored. With three fields of which the
// last is optional, two values are enough, and one value gives "invalid length 1".
FieldError read_positional(const Json& v, const RecordSchema& s, void* out) {
  const std::size_t n = v.size();
  if (n > s.fields.size())
    return fmt::format("invalid length {}, expected fewer elements in array", n);
  for (std::size_t i = 0; i < s.fields.size(); ++i) {
    const RecordField& f = s.fields[i];
    if (i >= n) {
      // Goes on rather than stopping, since a required field may follow an optional one in the
      // table.
      if (f.presence == Presence::Optional) continue;
      return fmt::format("invalid length {}, expected {} with {} elements", n, s.name,
                         s.fields.size());
    }
    if (auto e = f.read(out, v[i])) return e;
  }
  return std::nullopt;
}

// The members of the top-level object of a text already known to be valid JSON, in their
// order, duplicates kept, each value parsed on its own with `opts`.
class MemberScanner {
 public:
  // Keeps a view of the text and a reference to the options, so both must outlive the scanner. The
  // results of run() own their keys and values.
  MemberScanner(std::string_view s, const JsonReadOptions& opts) : s_(s), opts_(opts) {}

  // The text must hold an object; the skipping below relies on its valid syntax to find each end.
  // `{"a":1,"a":2}` yields two pairs, a with 1 and a with 2.
  std::expected<std::vector<std::pair<std::string, Json>>, std::string> run() {
    std::vector<std::pair<std::string, Json>> out;
    ws();
    ++i_;  // '{'
    ws();
    if (s_[i_] == '}') return out;
    for (;;) {
      ws();
      const std::size_t kb = i_;
      skip_string();
      auto key = parse_json(s_.substr(kb, i_ - kb));
      if (!key) return std::unexpected(key.error().message);
      ws();
      ++i_;  // ':'
      ws();
      const std::size_t vb = i_;
      skip_value();
      auto value = parse_json(s_.substr(vb, i_ - vb), opts_);
      if (!value) return std::unexpected(at_whole_text(value.error(), vb));
      out.emplace_back(key->get<std::string>(), std::move(*value));
      ws();
      // Steps over either the closing brace, which ends the scan, or the comma before the next
      // member.
      if (s_[i_++] == '}') return out;
    }
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  void skip_string() {
    ++i_;
    while (s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    ++i_;
  }
  void skip_value() {
    if (s_[i_] == '"') return skip_string();
    // Numbers, true, false and null have no closing mark, so they run up to a separator, a closing
    // bracket or white space.
    if (s_[i_] != '{' && s_[i_] != '[') {
      while (i_ < s_.size() &&
             std::string_view(",}] \t\n\r").find(s_[i_]) == std::string_view::npos)
        ++i_;
      return;
    }
    // Braces and brackets share one counter, which suffices for valid text. In `[{"k":"}"}]` the
    // depth goes 1, 2, 1, 0; the brace inside the string is skipped with its string.
    int depth = 0;
    do {
      const char c = s_[i_];
      if (c == '"') {
        skip_string();
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i_;
    } while (depth > 0);
  }

  // The error of a value parsed on its own, placed in the whole text.
  std::string at_whole_text(const JsonError& e, std::size_t value_at) const {
    std::size_t line = 0, column = 0;
    line_column(s_, value_at, line, column);
    if (e.line == 1)
      column += e.column - 1;
    else
      column = e.column;
    line += e.line - 1;
    // Cuts the position within the value from the message. The last match is used, so the same
    // words quoted earlier in the message survive; with no match the message stays whole.
    std::string what = e.message.substr(0, e.message.rfind(" at line "));
    return fmt::format("{} at line {} column {}", what, line, column);
  }

  std::string_view s_;
  const JsonReadOptions& opts_;
  // The one read position, shared by all the skipping helpers; it only moves forward.
  std::size_t i_ = 0;
};

}  // namespace

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_of(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found_of(found), expected);
}

FieldError read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

FieldError read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

FieldError read_value(const Json& v, std::int32_t& out) { return read_int(v, out, "i32"); }
FieldError read_value(const Json& v, std::int64_t& out) { return read_int(v, out, "i64"); }
FieldError read_value(const Json& v, std::uint8_t& out) { return read_int(v, out, "u8"); }
FieldError read_value(const Json& v, std::uint16_t& out) { return read_int(v, out, "u16"); }
FieldError read_value(const Json& v, std::uint32_t& out) { return read_int(v, out, "u32"); }
FieldError read_value(const Json& v, std::uint64_t& out) { return read_int(v, out, "u64"); }
FieldError read_value(const Json& v, double& out) { return read_float(v, out, "f64"); }
FieldError read_value(const Json& v, float& out) { return read_float(v, out, "f32"); }

void write_value(OrderedJson& out, const std::string& v) { out = v; }
void write_value(OrderedJson& out, bool v) { out = v; }
void write_value(OrderedJson& out, std::int32_t v) { out = v; }
void write_value(OrderedJson& out, std::int64_t v) { out = v; }
void write_value(OrderedJson& out, std::uint8_t v) { out = v; }
void write_value(OrderedJson& out, std::uint16_t v) { out = v; }
void write_value(OrderedJson& out, std::uint32_t v) { out = v; }
void write_value(OrderedJson& out, std::uint64_t v) { out = v; }
void write_value(OrderedJson& out, double v) { out = v; }

void write_value(OrderedJson& out, float v) {
  // The double whose shortest text is the float's shortest text: 72.5 and 3.0 rather than the
  // float's binary expansion.
  char buf[64];
  // Plain widening is the fallback. For 0.1f it would give 0.10000000149011612, whereas going
  // through the text "0.1" gives the double 0.1.
  double d = v;
  auto written = std::to_chars(buf, buf + sizeof buf, v);
  if (written.ec == std::errc{}) std::from_chars(buf, written.ptr, d);
  out = d;
}

// Members come out in table order, since ordered_json keeps insertion order. A field without a
// writer is left out, and the result is an object even for a record that may be read from an
// array.
void write_record_value(OrderedJson& out, const RecordSchema& s, const void* record) {
  out = OrderedJson::object();
  for (const RecordField& f : s.fields)
    if (f.write) f.write(record, out[std::string(f.name)]);
}

void json_set_null(OrderedJson& out) { out = nullptr; }
void json_set_array(OrderedJson& out) { out = OrderedJson::array(); }
// Returns the new null element for the caller to fill. Use the reference before the next append,
// which may move the elements.
OrderedJson& json_append(OrderedJson& array) {
  array.push_back(nullptr);
  return array.back();
}

FieldError read_value(const Json& v, Json& out) {
  out = v;
  return std::nullopt;
}

// Words match exactly, case included. `index` follows the order of the list and is set only on a
// match, so reordering the words changes what callers receive.
FieldError read_word(const Json& v, std::initializer_list<std::string_view> words,
                     std::size_t& index) {
  if (!v.is_string()) return invalid_type(v, "a string");
  const std::string& w = v.get_ref<const std::string&>();
  std::size_t i = 0;
  for (std::string_view candidate : words) {
    if (candidate == w) {
      index = i;
      return std::nullopt;
    }
    ++i;
  }
  return fmt::format("unknown variant `{}`, {}", w, expected_words(words));
}

bool json_is_null(const Json& v) { return v.is_null(); }

// Stops at the first error, when `f` has already seen the earlier elements; a caller that wants
// all or nothing must collect into a local first.
FieldError for_each_element(const Json& v, const std::function<FieldError(const Json&)>& f) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const Json& item : v)
    if (auto e = f(item)) return e;
  return std::nullopt;
}

// A parsed object holds each key once and iterates in sorted key order, not in the order of the
// text.
FieldError for_each_member(const Json& v,
                           const std::function<FieldError(const std::string&, const Json&)>& f) {
  if (!v.is_object()) return invalid_type(v, "a map");
  for (auto it = v.begin(); it != v.end(); ++it)
    if (auto e = f(it.key(), *it)) return e;
  return std::nullopt;
}

namespace {

FieldError read_members_at(std::span<const JsonMember> members, const RecordSchema& s, void* out,
                           std::string* failed_field) {
  std::vector<bool> seen(s.fields.size(), false);
  for (const JsonMember& m : members) {
    std::size_t idx = 0;
    // The test for an empty alias matters: without it a member whose key is "" would match the
    // first field that has no alias.
    while (idx < s.fields.size() && s.fields[idx].name != m.key &&
           (s.fields[idx].alias.empty() || s.fields[idx].alias != m.key))
      ++idx;
    if (idx == s.fields.size()) continue;
    const RecordField& f = s.fields[idx];
    // `seen` goes by table position, so a name and its alias count as the same field, reported
    // under its name. This comes before the read, so the second value never overwrites the first.
    if (seen[idx]) return fmt::format("duplicate field `{}`", f.name);
    seen[idx] = true;
    if (auto e = f.read(out, *m.value)) {
      // Set only when a field's own reader fails; duplicate and missing fields leave it as it was.
      if (failed_field) *failed_field = f.name;
      return e;
    }
  }
  // Runs after all members, so an error in a given value is reported ahead of a missing field.
  for (std::size_t i = 0; i < s.fields.size(); ++i)
    if (s.fields[i].presence == Presence::Required && !seen[i])
      return fmt::format("missing field `{}`", s.fields[i].name);
  return std::nullopt;
}

}  // namespace

FieldError read_record_members(std::span<const JsonMember> members, const RecordSchema& s,
                               void* out) {
  return read_members_at(members, s, out, nullptr);
}

FieldError read_record_value(const Json& v, const RecordSchema& s, void* out) {
  if (v.is_array() && s.accepts_array) return read_positional(v, s, out);
  if (!v.is_object()) return invalid_type(v, s.name);
  std::vector<JsonMember> members;
  members.reserve(v.size());
  // The key views point into `v` itself, which outlives this call, so nothing is copied.
  for (auto it = v.begin(); it != v.end(); ++it) members.push_back({it.key(), &*it});
  return read_members_at(members, s, out, nullptr);
}

FieldError read_text_with(std::string_view text, const JsonReadOptions& opts,
                          const RecordSchema* schema, FieldError (*read)(const Json& v, void* out),
                          void* out) {
  std::string unused;
  return read_text_with_at(text, opts, schema, read, out, unused);
}

FieldError read_text_with_at(std::string_view text, const JsonReadOptions& opts,
                             const RecordSchema* schema, FieldError (*read)(const Json& v, void* out),
                             void* out, std::string& failed_field) {
  // With duplicates allowed, this first parse checks syntax without refusing a repeated top-level
  // key in the parser's words. The caller's own `opts` still apply to each member's value in the
  // scan.
  JsonReadOptions whole = opts;
  if (schema) whole.allow_duplicate_keys = true;  // the member scan below names them
  auto value = parse_json(text, whole);
  if (!value) return value.error().message;
  // Values that are not objects have no members to scan; `read` handles them, including a record
  // given as an array.
  if (!schema || !value->is_object()) return read(*value, out);
  auto scanned = MemberScanner(text, opts).run();
  if (!scanned) return scanned.error();
  std::vector<JsonMember> members;
  members.reserve(scanned->size());
  // Bound by reference because the members point into `scanned`; copies would be gone after each
  // round.
  for (const auto& [key, v] : *scanned) members.push_back({key, &v});
  return read_members_at(members, *schema, out, &failed_field);
}

std::string value_end_position(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                     text[end - 1] == '\r'))
    --end;
  std::size_t line = 0, column = 0;
  line_column(text, end, line, column);
  // `end` lies one past the last character that is not white space, so one column is taken off to
  // name that character.
  return fmt::format("line {} column {}", line, column - 1);
}

}  // namespace sorvel::core

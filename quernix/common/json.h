#pragma once

// The engine's own strict JSON: a reader that keeps every member of an object in order (so the
// record readers can refuse repeated keys), tells integers from floats exactly, and bounds the
// nesting of the values it keeps; and the writers of the engine's two text layouts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quernix::json {

inline constexpr std::size_t kMaxDepth = 127;

struct Value {
  // Int holds negative integers only; non-negative integers are UInt. Float also holds integer
  // literals outside both 64-bit ranges (integer_literal set). TooDeep stands for a value nested
  // deeper than the reader's limit: it may be skipped, but reading it is an error.
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object, TooDeep };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0;
  bool integer_literal = false;
  std::string text;            // String
  std::vector<std::string> keys;  // Object: member keys, in document order, repeats kept
  std::vector<Value> items;    // Array elements, or Object member values (parallel to keys)

  static Value null() { return Value{}; }
  static Value of_bool(bool b);
  static Value of_uint(std::uint64_t u);
  static Value of_string(std::string s);
  static Value array();
  static Value object();
  void push(Value v) { items.push_back(std::move(v)); }
  void add(std::string key, Value v);  // appends an object member

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  // Whether this value or one inside it is TooDeep.
  bool contains_too_deep() const;
  // The value as named in type errors ("a boolean `true`", "a string \"x\"", "a map", ...).
  std::string describe() const;
};

struct Error {
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when no position is known
  std::size_t column = 0;  // bytes from the start of the line
  std::size_t offset = 0;  // bytes before the error
  // The message, with " at line L column C" when the position is known.
  std::string to_string() const;
};

template <class T>
using Result = std::expected<T, Error>;

// Parses one complete JSON text: whitespace may surround the value, nothing else may follow.
// Arrays and objects deeper than max_depth (the top value is level 1) become TooDeep.
Result<Value> parse(std::string_view text, std::size_t max_depth = kMaxDepth);

// Parses one JSON object from the start of bytes (leading whitespace skipped) and stops right
// after its closing brace; consumed receives the bytes read. A nesting past max_depth is an
// error here, since nothing of the object is skipped.
Result<Value> parse_object_prefix(std::string_view bytes, std::size_t& consumed,
                                  std::size_t max_depth = kMaxDepth);

// Appends s as a JSON string: quote and backslash escaped, \b \t \n \f \r, other control bytes
// as \u00xx (lowercase hex), every other byte unchanged.
void append_quoted(std::string& out, std::string_view s);
std::string quote_string(std::string_view s);

// Compact form: no whitespace at all.
std::string to_compact(const Value& v);
// The indented form of the index metadata: two spaces per level, "key": value, "[]" for empty.
std::string to_pretty(const Value& v);

}  // namespace quernix::json

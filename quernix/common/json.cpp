/*
 * Parses JSON text into a Value tree and writes such trees back in compact or indented form.
 * parse() runs nlohmann's SAX parser, whose events Builder turns into nodes, and error_at()
 * converts a failing byte position into a line and column. parse_object_prefix() first looks for
 * the end of the object, hands only that span to parse(), and moves any error position back into
 * the caller's text. Both writers go through write_value(), which quotes strings and keys with
 * append_quoted().
 */
#include "quernix/common/json.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace quernix::json {
namespace {

using Sax = nlohmann::json_sax<nlohmann::json>;

// Builds a Value tree from the SAX events of nlohmann's iterative parser; values nested past
// the limit are replaced by one TooDeep node and their events are ignored, so no recursion
// ever grows with the input.
class Builder final : public Sax {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return put(Value{}); }
  bool boolean(bool b) override { return put(Value::of_bool(b)); }
  // A value that is not negative is stored as UInt even when it arrives here, as -0 does, so Int
  // always means below zero in a parsed tree.
  bool number_integer(number_integer_t v) override {
    Value x;
    if (v < 0) {
      x.kind = Value::Kind::Int;
      x.int_value = v;
    } else {
      x.kind = Value::Kind::UInt;
      x.uint_value = static_cast<std::uint64_t>(v);
    }
    return put(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override { return put(Value::of_uint(v)); }
  bool number_float(number_float_t v, const string_t& raw) override {
    Value x;
    x.kind = Value::Kind::Float;
    x.float_value = v;
    // An integer too large for 64 bits reaches this callback as a float. Its raw text tells it
    // apart: 18446744073709551616 sets the flag, 1e3 does not.
    x.integer_literal = raw.find_first_of(".eE") == std::string::npos;
    return put(std::move(x));
  }
  bool string(string_t& s) override { return put(Value::of_string(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  // The key waits here until put() stores the value that follows it.
  bool key(string_t& k) override {
    if (skip_ == 0) pending_key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_position_ = position;
    std::string what = ex.what();
    // The library's text starts with an exception id and often a position ending in ": ". That
    // part is cut because error_at() supplies the position; without a colon the whole text is
    // kept.
    auto colon = what.find(": ");
    error_message_ = colon == std::string::npos ? what : what.substr(colon + 2);
    return false;
  }

  // Moves the tree out, so it is to be called once, after a successful parse.
  Value take() { return std::move(root_); }
  std::size_t error_position() const { return error_position_; }
  const std::string& error_message() const { return error_message_; }

 private:
  // For objects, keys and items grow together, so keys[i] belongs to items[i]; arrays leave keys
  // empty. Repeated keys are all kept, in input order.
  bool put(Value v) {
    if (skip_ > 0) return true;
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& parent = *stack_.back();
    if (parent.kind == Value::Kind::Object) {
      parent.keys.push_back(std::move(pending_key_));
      pending_key_.clear();
    }
    parent.items.push_back(std::move(v));
    return true;
  }
  bool open(Value container) {
    if (skip_ > 0) {
      // Counts containers opened inside the one being skipped, so that close() knows which bracket
      // ends it.
      ++skip_;
      return true;
    }
    // With a limit of 2, the third bracket of [[[1]]] becomes a TooDeep node and the 1 is ignored.
    if (stack_.size() + 1 > max_depth_) {
      Value deep;
      deep.kind = Value::Kind::TooDeep;
      put(std::move(deep));
      // Must follow put(), which drops whatever it is given while skip_ is above zero.
      skip_ = 1;
      return true;
    }
    put(std::move(container));
    // The stored pointers stay valid because only the innermost open container receives items; the
    // vectors holding its ancestors cannot grow, and so cannot move, until it is closed.
    Value* placed = stack_.empty() ? &root_ : &stack_.back()->items.back();
    stack_.push_back(placed);
    return true;
  }
  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  std::size_t skip_ = 0;
  Value root_;
  std::vector<Value*> stack_;
  std::string pending_key_;
  std::size_t error_position_ = 0;
  std::string error_message_;
};

Error error_at(std::string_view text, std::size_t position, std::string message) {
  Error e;
  e.message = std::move(message);
  e.line = 1;
  std::size_t line_start = 0;
  std::size_t end = std::min(position, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = end - line_start;
  e.offset = end;
  return e;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The level is the nesting depth of v; in the pretty form, items are indented by two spaces for
// each level.
void write_value(std::string& out, const Value& v, bool pretty, std::size_t level) {
  auto newline = [&](std::size_t lvl) {
    out.push_back('\n');
    out.append(2 * lvl, ' ');
  };
  switch (v.kind) {
    case Value::Kind::Null:
    // Writing null keeps the output valid JSON, but the skipped content is lost.
    case Value::Kind::TooDeep:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.boolean ? "true" : "false";
      return;
    case Value::Kind::Int:
      out += std::to_string(v.int_value);
      return;
    case Value::Kind::UInt:
      out += std::to_string(v.uint_value);
      return;
    case Value::Kind::Float: {
      char buf[40];
      // 17 significant digits are enough to read back the same double, though they are not the
      // shortest: 0.1 is written as 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", v.float_value);
      out += buf;
      return;
    }
    case Value::Kind::String:
      append_quoted(out, v.text);
      return;
    case Value::Kind::Array:
    case Value::Kind::Object: {
      bool object = v.kind == Value::Kind::Object;
      out.push_back(object ? '{' : '[');
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (pretty) newline(level + 1);
        if (object) {
          append_quoted(out, v.keys[i]);
          out += pretty ? ": " : ":";
        }
        write_value(out, v.items[i], pretty, level + 1);
      }
      // Empty containers remain {} or [] on one line, even in the pretty form.
      if (pretty && !v.items.empty()) newline(level);
      out.push_back(object ? '}' : ']');
      return;
    }
  }
}

}  // namespace

Value Value::of_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}
Value Value::of_uint(std::uint64_t u) {
  Value v;
  v.kind = Kind::UInt;
  v.uint_value = u;
  return v;
}
Value Value::of_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}
Value Value::array() {
  Value v;
  v.kind = Kind::Array;
  return v;
}
Value Value::object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}
void Value::add(std::string key, Value v) {
  keys.push_back(std::move(key));
  items.push_back(std::move(v));
}

bool Value::contains_too_deep() const {
  if (kind == Kind::TooDeep) return true;
  for (const auto& item : items)
    if (item.contains_too_deep()) return true;
  return false;
}

// Scalars include their value, as in integer `5`, while containers give only their kind.
std::string Value::describe() const {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Int:
      return "integer `" + std::to_string(int_value) + "`";
    case Kind::UInt:
      return "integer `" + std::to_string(uint_value) + "`";
    case Kind::Float: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", float_value);
      return std::string("floating point `") + buf + "`";
    }
    case Kind::String:
      return "string " + quote_string(text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
    case Kind::TooDeep:
      return "a value nested too deeply";
  }
  return "value";
}

std::string Error::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<Value> parse(std::string_view text, std::size_t max_depth) {
  // nlohmann skips a leading byte-order mark; the engine's texts never carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(error_at(text, 0, "expected value"));
  Builder builder(max_depth);
  bool ok = false;
  try {
    // The last two arguments reject text after the value and comments inside it.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(Error{e.what(), 0, 0});
  }
  if (!ok) return std::unexpected(error_at(text, builder.error_position(), builder.error_message()));
  return builder.take();
}

// On success consumed is the offset just past the closing brace, leading spaces included: two
// spaces and {"a":1} give 9, whatever follows. On failure it stays 0.
Result<Value> parse_object_prefix(std::string_view bytes, std::size_t& consumed,
                                  std::size_t max_depth) {
  consumed = 0;
  std::size_t i = 0;
  while (i < bytes.size() && is_space(bytes[i])) ++i;
  if (i == bytes.size()) return std::unexpected(error_at(bytes, i, "EOF while parsing a value"));
  if (bytes[i] != '{')
    return std::unexpected(error_at(bytes, i + 1, "invalid type: expected a JSON object"));
  // Find the closing brace first, so that the bytes after the object are never read as JSON.
  std::size_t start = i;
  // Both bracket kinds share one counter and are not matched here; a mixed pair such as {] ends
  // the scan and is rejected by parse().
  std::size_t depth = 0;
  bool in_string = false;
  for (; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string. After a final
        // backslash i can pass the end, which is why the check after the loop uses >=.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      // Nesting beyond the limit is an error here, whereas parse() alone would put a TooDeep node
      // in its place.
      if (++depth > max_depth)
        return std::unexpected(error_at(bytes, i + 1, "recursion limit exceeded"));
    } else if (c == '}' || c == ']') {
      if (depth == 0) return std::unexpected(error_at(bytes, i + 1, "unexpected closing bracket"));
      if (--depth == 0) break;
    }
  }
  if (i >= bytes.size()) return std::unexpected(error_at(bytes, bytes.size(), "EOF while parsing an object"));
  std::string_view object = bytes.substr(start, i + 1 - start);
  auto parsed = parse(object, max_depth);
  if (!parsed) {
    // The parser counted from the opening brace; line and column are worked out again over the
    // caller's whole text.
    Error shifted = error_at(bytes, start + parsed.error().offset, parsed.error().message);
    return std::unexpected(shifted);
  }
  if (!parsed->is_object()) return std::unexpected(error_at(bytes, i + 1, "expected a JSON object"));
  consumed = i + 1;
  return parsed;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and fall into the control
    // character branch; as unsigned they pass through unchanged, which keeps UTF-8 intact.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string quote_string(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

std::string to_compact(const Value& v) {
  std::string out;
  write_value(out, v, false, 0);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  write_value(out, v, true, 0);
  return out;
}

}  // namespace quernix::json

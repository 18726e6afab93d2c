/*
 * Writes and reads pre-tokenized text as JSON, turns parsed JSON into document values, and defines
 * how those values compare and which have an 8-byte term form. PreTokenizedString::from_json
 * passes each entry of the token list to read_token and returns the first error it meets.
 * OwnedValue::from_json instead walks the parsed tree recursively and has no failure path: what
 * does not fit a narrower kind becomes null or stays text.
 */
#include "quernix/schema/value.h"

#include <bit>

#include "quernix/common/json_record.h"

namespace quernix {
namespace {

using json::Value;

json::Result<std::uint64_t> read_number(const Value& v) {
  return json::read_uint(v, UINT64_MAX, "u64");
}

// The slot numbers given to require() index the name list given to open(), so that list's order is
// also the element order of the array form. Text is slot 3, which is why number_slots jumps from 2
// to 4 and numbers[3] holds position_length.
json::Result<Token> read_token(const Value& v) {
  auto r = json::Record::open(v, "struct Token",
                              {"offset_from", "offset_to", "position", "text", "position_length"},
                              "struct Token with 5 elements");
  if (!r) return std::unexpected(r.error());
  Token t;
  std::uint64_t numbers[4];
  const std::size_t number_slots[4] = {0, 1, 2, 4};
  for (std::size_t k = 0; k < 4; ++k) {
    auto slot = r->require(number_slots[k]);
    if (!slot) return std::unexpected(slot.error());
    auto n = read_number(**slot);
    if (!n) return std::unexpected(n.error());
    numbers[k] = *n;
  }
  auto text = r->require(3);
  if (!text) return std::unexpected(text.error());
  auto s = json::read_string(**text);
  if (!s) return std::unexpected(s.error());
  t.offset_from = numbers[0];
  t.offset_to = numbers[1];
  t.position = numbers[2];
  t.position_length = numbers[3];
  t.text = std::move(*s);
  return t;
}

}  // namespace

std::string PreTokenizedString::to_json() const {
  Value tokens_json = Value::array();
  for (const auto& t : tokens) {
    Value o = Value::object();
    o.add("offset_from", Value::of_uint(t.offset_from));
    o.add("offset_to", Value::of_uint(t.offset_to));
    o.add("position", Value::of_uint(t.position));
    o.add("text", Value::of_string(t.text));
    o.add("position_length", Value::of_uint(t.position_length));
    tokens_json.push(std::move(o));
  }
  Value root = Value::object();
  root.add("text", Value::of_string(text));
  // An empty token list is still written, as [], because from_json requires the key.
  root.add("tokens", std::move(tokens_json));
  return json::to_compact(root);
}

std::expected<PreTokenizedString, json::Error> PreTokenizedString::from_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  // The whole tree is checked before any field is read, so nesting past the limit fails the call
  // even under a key that is never looked at.
  if (parsed->contains_too_deep()) return std::unexpected(json::custom("recursion limit exceeded"));
  auto r = json::Record::open(*parsed, "struct PreTokenizedString", {"text", "tokens"},
                              "struct PreTokenizedString with 2 elements");
  if (!r) return std::unexpected(r.error());
  auto text_value = r->require(0);
  if (!text_value) return std::unexpected(text_value.error());
  auto tokens_value = r->require(1);
  if (!tokens_value) return std::unexpected(tokens_value.error());
  PreTokenizedString out;
  auto s = json::read_string(**text_value);
  if (!s) return std::unexpected(s.error());
  out.text = std::move(*s);
  if (!(*tokens_value)->is_array())
    return std::unexpected(json::invalid_type(**tokens_value, "a sequence"));
  for (const auto& item : (*tokens_value)->items) {
    auto token = read_token(item);
    if (!token) return std::unexpected(token.error());
    out.tokens.push_back(std::move(*token));
  }
  return out;
}

OwnedValue OwnedValue::from_json(json::Value value) {
  switch (value.kind) {
    case Value::Kind::Null:
    case Value::Kind::TooDeep:
      return null();
    case Value::Kind::Bool:
      return boolean(value.boolean);
    case Value::Kind::Int:
      return i64(value.int_value);
    case Value::Kind::UInt:
      // Non-negative integers move to I64 while they fit, so one number has one kind:
      // 9223372036854775807 becomes I64 and 9223372036854775808 stays U64. Equality depends on
      // this, since values of different kinds never compare equal.
      if (value.uint_value <= static_cast<std::uint64_t>(INT64_MAX))
        return i64(static_cast<std::int64_t>(value.uint_value));
      return u64(value.uint_value);
    case Value::Kind::Float:
      return f64(value.float_value);
    case Value::Kind::String: {
      const std::string& s = value.text;
      // Every accepted date starts with a year digit, so this test only spares other strings a
      // parse attempt.
      if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        // An instant outside the 64-bit nanosecond range stays text.
        if (auto d = parse_rfc3339(s)) return date(*d);
      }
      return str(std::move(value.text));
    }
    case Value::Kind::Array: {
      Array a;
      a.reserve(value.items.size());
      for (auto& item : value.items) a.push_back(from_json(std::move(item)));
      return array(std::move(a));
    }
    case Value::Kind::Object: {
      // keys[i] belongs to items[i]. Assigning in index order is what lets a repeated key end with
      // its later value; a plain insert would keep the first.
      Object o;
      for (std::size_t i = 0; i < value.items.size(); ++i)
        o.insert_or_assign(std::move(value.keys[i]), from_json(std::move(value.items[i])));
      return object(std::move(o));
    }
  }
  return null();
}

bool OwnedValue::operator==(const OwnedValue& other) const {
  // Equal indexes also guarantee that other.as_f64() is not null below.
  if (repr_.index() != other.repr_.index()) return false;
  if (const double* a = as_f64())
    return std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*other.as_f64());
  // For arrays and objects this comes back to this operator for each element, so nested doubles
  // are compared by bits too.
  return repr_ == other.repr_;
}

std::optional<std::pair<Type, std::uint64_t>> fixed_width_term_value(const OwnedValue& value) {
  // kind() is the index of the held alternative, so the accessor used in each case cannot return
  // null.
  switch (value.kind()) {
    case OwnedValue::Kind::U64: return std::pair{Type::U64, *value.as_u64()};
    case OwnedValue::Kind::I64: return std::pair{Type::I64, i64_to_u64(*value.as_i64())};
    case OwnedValue::Kind::F64: return std::pair{Type::F64, f64_to_u64(*value.as_f64())};
    case OwnedValue::Kind::Bool: return std::pair{Type::Bool, std::uint64_t{*value.as_bool() ? 1u : 0u}};
    case OwnedValue::Kind::Date:
      return std::pair{Type::Date, date_term_u64(*value.as_date())};
    default: return std::nullopt;
  }
}

}  // namespace quernix

#include "quernix/common/json_record.h"

#include <optional>
#include <unordered_set>

namespace quernix::json {
namespace {

Error too_deep() { return Error{"recursion limit exceeded", 0, 0}; }

// The first key that repeats an earlier one, in document order. Records have a handful of keys,
// compared pairwise; a large object (every engine open reads meta.json) goes through a hash
// set, so its cost stays linear.
std::optional<const std::string*> first_repeated_key(const std::vector<std::string>& keys) {
  constexpr std::size_t kPairwiseUpTo = 16;
  // At the limit of 16 keys the pairwise scan makes at most 120 comparisons and allocates nothing.
  if (keys.size() <= kPairwiseUpTo) {
    // The outer index is the later key, so the earliest repeat wins: for keys a, b, b, a the
    // result is b, as in the hashed path.
    for (std::size_t k = 1; k < keys.size(); ++k)
      for (std::size_t j = 0; j < k; ++j)
        if (keys[j] == keys[k]) return &keys[k];
    return std::nullopt;
  }
  // The set holds views into the strings of keys, so no key is copied; keys must stay unchanged
  // while it lives.
  std::unordered_set<std::string_view> seen;
  seen.reserve(keys.size());
  for (const auto& key : keys)
    if (!seen.insert(key).second) return &key;
  return std::nullopt;
}

}  // namespace

Error invalid_type(const Value& got, std::string_view expected) {
  // Tested before the message is built, so a value cut off by the nesting limit reports the limit
  // and not a type mismatch. The readers below reject such a value through this function.
  if (got.kind == Value::Kind::TooDeep) return too_deep();
  return Error{"invalid type: " + got.describe() + ", expected " + std::string(expected), 0, 0};
}

Error missing_field(std::string_view name) {
  return Error{"missing field `" + std::string(name) + "`", 0, 0};
}

Error duplicate_field(std::string_view name) {
  return Error{"duplicate field `" + std::string(name) + "`", 0, 0};
}

Error unknown_variant(std::string_view got, std::span<const std::string_view> accepted) {
  std::string m = "unknown variant `" + std::string(got) + "`, expected ";
  if (accepted.size() == 1) {
    // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    m += "`" + std::string(accepted[0]) + "`";
#pragma GCC diagnostic pop
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i > 0) m += ", ";
      // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      m += "`" + std::string(accepted[i]) + "`";
#pragma GCC diagnostic pop
    }
  }
  return Error{m, 0, 0};
}

Error invalid_length(std::size_t got, std::string_view expected) {
  return Error{"invalid length " + std::to_string(got) + ", expected " + std::string(expected), 0, 0};
}

Error custom(std::string message) { return Error{std::move(message), 0, 0}; }

Result<Record> Record::open(const Value& v, std::string_view expected,
                            std::initializer_list<std::string_view> names,
                            std::string_view length_expectation) {
  Record r;
  r.names_.assign(names.begin(), names.end());
  r.slots_.assign(r.names_.size(), nullptr);
  r.length_expectation_ = std::string(length_expectation);
  if (v.kind == Value::Kind::Array) {
    r.from_array_ = true;
    r.array_len_ = v.items.size();
    // Refusing a longer array first keeps the slot index below in range. A shorter one is accepted
    // here: its trailing slots stay null, and require reports them.
    if (v.items.size() > r.names_.size())
      return std::unexpected(invalid_length(v.items.size(), length_expectation));
    for (std::size_t i = 0; i < v.items.size(); ++i) r.slots_[i] = &v.items[i];
    return r;
  }
  if (v.kind != Value::Kind::Object) return std::unexpected(invalid_type(v, expected));
  // This covers unknown keys too, and runs before matching, so a later member can't silently
  // replace an earlier one in a slot.
  if (auto repeated = first_repeated_key(v.keys))
    return std::unexpected(duplicate_field(**repeated));
  // keys and items run in parallel, so k selects both. A key that matches no name is skipped. A
  // member whose value is JSON null still fills its slot, which keeps it distinct from an absent
  // one.
  for (std::size_t k = 0; k < v.keys.size(); ++k)
    for (std::size_t i = 0; i < r.names_.size(); ++i)
      if (r.names_[i] == v.keys[k]) r.slots_[i] = &v.items[k];
  return r;
}

Result<const Value*> Record::require(std::size_t i) const {
  if (slots_[i] != nullptr) return slots_[i];
  // An array has no field names to report, so one value for a two-element record gives "invalid
  // length 1" followed by the expectation text.
  if (from_array_) return std::unexpected(invalid_length(array_len_, length_expectation_));
  return std::unexpected(missing_field(names_[i]));
}

Result<bool> read_bool(const Value& v) {
  if (v.kind != Value::Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

Result<std::string> read_string(const Value& v) {
  if (v.kind != Value::Kind::String) return std::unexpected(invalid_type(v, "a string"));
  return v.text;
}

Result<std::uint64_t> read_uint(const Value& v, std::uint64_t max, std::string_view type_name) {
  // Negative integers are Int, and 1.0 or an integer beyond 64 bits is Float, so they all fail as
  // a wrong type. Only a UInt above max gets the range message: with max 255, 256 is reported by
  // value.
  if (v.kind == Value::Kind::UInt) {
    if (v.uint_value > max)
      return std::unexpected(
          custom("invalid value: integer `" + std::to_string(v.uint_value) + "`, expected " +
                 std::string(type_name)));
    return v.uint_value;
  }
  return std::unexpected(invalid_type(v, type_name));
}

Result<std::size_t> read_variant(const Value& v, std::span<const std::string_view> accepted) {
  const std::string* name = nullptr;
  if (v.kind == Value::Kind::String) {
    name = &v.text;
  } else if (v.kind == Value::Kind::Object) {
    // Exactly one key also guarantees that items[0] and keys[0] exist.
    if (v.keys.size() != 1) return std::unexpected(invalid_type(v, "map with a single key"));
    const Value& inner = v.items[0];
    bool unit = inner.is_null() || (inner.is_object() && inner.keys.empty());
    // The error describes the inner value, since the outer object already has the right shape.
    if (!unit) return std::unexpected(invalid_type(inner, "unit variant"));
    name = &v.keys[0];
  } else {
    return std::unexpected(invalid_type(v, "string or map"));
  }
  for (std::size_t i = 0; i < accepted.size(); ++i)
    if (accepted[i] == *name) return i;
  return std::unexpected(unknown_variant(*name, accepted));
}

}  // namespace quernix::json

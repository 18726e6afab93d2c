#pragma once

// Reading engine records from parsed JSON values: the object form (keys in any order, unknown
// keys skipped, repeated keys refused) and the array form (values in declaration order), with
// the error texts the record readers share.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quernix/common/json.h"

namespace quernix::json {

Error invalid_type(const Value& got, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_variant(std::string_view got, std::span<const std::string_view> accepted);
Error invalid_length(std::size_t got, std::string_view expected);
Error custom(std::string message);

// A record read from an object or an array. Slots follow the declaration order of the names.
class Record {
 public:
  // Fails with invalid_type(expected) when v is neither object nor array, with a duplicate-field
  // error for a key given twice, and with invalid_length when an array has more values than
  // names. length_expectation is e.g. "struct DateOptions with 5 elements".
  static Result<Record> open(const Value& v, std::string_view expected,
                             std::initializer_list<std::string_view> names,
                             std::string_view length_expectation);

  bool from_array() const { return from_array_; }
  const Value* get(std::size_t i) const { return slots_[i]; }
  // The slot, or the missing-field (object) / invalid-length (array) error.
  Result<const Value*> require(std::size_t i) const;

 private:
  std::vector<std::string_view> names_;
  std::vector<const Value*> slots_;
  bool from_array_ = false;
  std::size_t array_len_ = 0;
  std::string length_expectation_;
};

Result<bool> read_bool(const Value& v);
Result<std::string> read_string(const Value& v);
// A non-negative JSON integer no greater than max; type_name ("u32", "u64") names it in errors.
Result<std::uint64_t> read_uint(const Value& v, std::uint64_t max, std::string_view type_name);
// An enumerated name: a string, or a one-member object {"name": null | {}}. Returns the index of
// the name among accepted.
Result<std::size_t> read_variant(const Value& v, std::span<const std::string_view> accepted);

}  // namespace quernix::json

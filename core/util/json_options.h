#pragma once
// The failure and the options of the strict JSON reader (core/util/json.h), apart from it so
// that light headers can name them without nlohmann.

#include <cstddef>
#include <string>

namespace sorvel::core {

struct JsonError {
  enum class Kind { Syntax, DuplicateKey, TooDeep, Utf8 };
  Kind kind;
  std::string message;  // e.g. "duplicate key `x` at line 3 column 5"
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
};

struct JsonReadOptions {
  std::size_t max_depth = 128;
  bool allow_duplicate_keys = false;  // when allowed, the last value wins
  // A number beyond the range of a double reads as 0 of its sign (underflow, 1e-400) or as the
  // largest finite double of its sign (overflow, 1e400) instead of failing the whole text.
  bool saturate_numbers = false;
};

}  // namespace sorvel::core

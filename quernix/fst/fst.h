#pragma once
// The engine's FST: an ordered set of byte-string keys, each with a 64-bit output, stored as a
// transducer in a compact byte format.
//   [0, 8) version 2 (1 also read) | [8, 16) type 0 | nodes, children first | key count | root
// A node's address is the position of its last byte (its state byte); address 0 is the empty
// final node. Three node kinds: "next" (one transition to the node right below, output 0),
// "one" (one transition), "any" (any number, a 256-byte index above 32 transitions).
// Readers check every position against the data: a damaged FST gives the format error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"

namespace quernix {

inline constexpr uint64_t kFstVersion = 2;
inline constexpr uint64_t kFstEmptyAddress = 0;
inline constexpr uint64_t kFstNoneAddress = 1;
// The common input bytes folded into the state byte (code = position + 1).
inline constexpr std::string_view kFstCommonInputs =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";

struct FstError {
  enum class Kind { Version, Format, DuplicateKey, OutOfOrder, WrongType, InvalidUtf8 };
  Kind kind;
  std::string message_text;
  const std::string& message() const { return message_text; }

  static FstError version(uint64_t expected, uint64_t got);
  static FstError format();
  static FstError duplicate_key(std::span<const uint8_t> key);
  static FstError out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> key);
  static FstError wrong_type(uint64_t expected, uint64_t got);
};
template <class T>
using FstResult = std::expected<T, FstError>;

// A key as text when it is valid UTF-8, else as the list of its byte values.
std::string fst_key_text(std::span<const uint8_t> key);

struct FstTransition {
  uint8_t input;
  uint64_t output;
  uint64_t target;
};

// One decoded node. Construction checks that every byte of the node lies inside the data.
class FstNode {
 public:
  static FstResult<FstNode> decode(uint64_t address, uint64_t version,
                                   std::span<const uint8_t> data);

  bool is_final() const { return final_; }
  uint64_t final_output() const { return final_output_; }
  size_t transition_count() const { return ntrans_; }
  FstTransition transition(size_t i) const;
  std::optional<size_t> find_input(uint8_t b) const;

 private:
  enum class Kind { EmptyFinal, Next, One, Any };
  Kind kind_ = Kind::EmptyFinal;
  std::span<const uint8_t> data_;
  uint64_t version_ = kFstVersion;
  uint64_t start_ = 0;  // lowest byte of the node
  bool final_ = true;
  uint64_t final_output_ = 0;
  size_t ntrans_ = 0;
  uint8_t tsize_ = 0;
  uint8_t osize_ = 0;
  uint8_t one_input_ = 0;
  uint64_t inputs_top_ = 0;  // "any": transition i's input is at inputs_top_ - 1 - i
  bool has_index_ = false;
};

class Fst {
 public:
  static FstResult<Fst> open(OwnedBytes data);
  // Opening with a type check ("expected type {}, got type {}").
  static FstResult<Fst> open_typed(OwnedBytes data, uint64_t expected_type);

  uint64_t version() const { return version_; }
  uint64_t fst_type() const { return type_; }
  uint64_t len() const { return len_; }  // number of keys
  uint64_t root_address() const { return root_; }
  const OwnedBytes& bytes() const { return data_; }
  FstResult<FstNode> node(uint64_t address) const;

  // The output of key, or nothing when absent.
  FstResult<std::optional<uint64_t>> get(std::span<const uint8_t> key) const;
  // The smallest key >= key with its output, or nothing.
  FstResult<std::optional<std::pair<std::vector<uint8_t>, uint64_t>>> lower_bound(
      std::span<const uint8_t> key) const;

 private:
  OwnedBytes data_;
  uint64_t version_ = 0;
  uint64_t type_ = 0;
  uint64_t len_ = 0;
  uint64_t root_ = 0;
};

// An ordered walk over all keys of an FST (keys increase; a proper prefix first).
class FstStream {
 public:
  explicit FstStream(const Fst& fst);
  // The next key and output, nothing at the end, or the format error.
  FstResult<bool> next();
  const std::vector<uint8_t>& key() const { return key_; }
  uint64_t output() const { return output_; }

 private:
  struct Frame {
    FstNode node;
    size_t next_transition;
    uint64_t output;  // sum of outputs up to this node
  };
  const Fst* fst_;
  std::vector<Frame> stack_;
  std::vector<uint8_t> key_;
  uint64_t output_ = 0;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace quernix

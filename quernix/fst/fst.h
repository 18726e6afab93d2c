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

#include "quernix/common/bound.h"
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

// An automaton over key bytes that a stream runs beside the FST: only keys that end in a matching
// state are yielded, and subtrees whose state can no longer match are skipped. States are values
// the automaton defines.
class FstAutomaton {
 public:
  virtual ~FstAutomaton() = default;
  virtual uint64_t start() const = 0;
  virtual bool is_match(uint64_t state) const = 0;
  virtual bool can_match(uint64_t state) const = 0;
  virtual uint64_t accept(uint64_t state, uint8_t byte) const = 0;
};

// Matches every key.
class AlwaysMatch final : public FstAutomaton {
 public:
  uint64_t start() const override { return 0; }
  bool is_match(uint64_t) const override { return true; }
  bool can_match(uint64_t) const override { return true; }
  uint64_t accept(uint64_t, uint8_t) const override { return 0; }
  static const AlwaysMatch& instance();
};

// Matches the keys of a second FST (a set): the state is a node address of that FST, or
// kFstNoneAddress once the key has left it. The FST must outlive the automaton.
class FstSetAutomaton final : public FstAutomaton {
 public:
  explicit FstSetAutomaton(const Fst& set) : set_(&set) {}
  uint64_t start() const override { return set_->root_address(); }
  bool is_match(uint64_t state) const override;
  bool can_match(uint64_t state) const override { return state != kFstNoneAddress; }
  uint64_t accept(uint64_t state, uint8_t byte) const override;

 private:
  const Fst* set_;
};

using KeyBound = Bound<std::vector<uint8_t>>;

// An ordered walk over the keys of an FST between two bounds, in ascending key order (a proper
// prefix first), filtered by an automaton. A damaged FST ends the stream with the format error,
// which stays: every later next() returns it again.
class FstStream {
 public:
  // Every key. The FST (and the automaton) must outlive the stream.
  explicit FstStream(const Fst& fst)
      : FstStream(fst, KeyBound::unbounded(), KeyBound::unbounded(), AlwaysMatch::instance()) {}
  FstStream(const Fst& fst, KeyBound lower, KeyBound upper, const FstAutomaton& automaton);

  // True with the next key and output, false at the end, or the sticky error.
  FstResult<bool> next();
  // The current key: valid until the next call.
  const std::vector<uint8_t>& key() const { return key_; }
  uint64_t output() const { return output_; }
  const std::optional<FstError>& error() const { return error_; }

 private:
  struct Frame {
    FstNode node;
    size_t next_transition;
    uint64_t output;  // sum of outputs on the path before this node
    uint64_t state;   // automaton state on arrival at the node
    bool exhausted;
  };
  FstResult<void> seek_lower();
  bool exceeds_upper() const;
  FstResult<bool> fail(FstError e);

  const Fst* fst_;
  const FstAutomaton* automaton_;
  KeyBound lower_;
  KeyBound upper_;
  std::vector<Frame> stack_;
  std::vector<uint8_t> key_;
  uint64_t output_ = 0;
  std::optional<uint64_t> pending_empty_output_;
  std::optional<FstError> error_;
  bool started_ = false;
  bool done_ = false;
};

// The bounds and automaton of a stream, set one by one.
class FstStreamBuilder {
 public:
  explicit FstStreamBuilder(const Fst& fst) : fst_(&fst) {}
  FstStreamBuilder& ge(std::span<const uint8_t> key);
  FstStreamBuilder& gt(std::span<const uint8_t> key);
  FstStreamBuilder& le(std::span<const uint8_t> key);
  FstStreamBuilder& lt(std::span<const uint8_t> key);
  FstStreamBuilder& lower(KeyBound b) { lower_ = std::move(b); return *this; }
  FstStreamBuilder& upper(KeyBound b) { upper_ = std::move(b); return *this; }
  // The automaton must outlive the stream.
  FstStreamBuilder& with_automaton(const FstAutomaton& a) { automaton_ = &a; return *this; }
  FstStream into_stream() const { return FstStream(*fst_, lower_, upper_, *automaton_); }

 private:
  const Fst* fst_;
  KeyBound lower_;
  KeyBound upper_;
  const FstAutomaton* automaton_ = &AlwaysMatch::instance();
};

}  // namespace quernix
